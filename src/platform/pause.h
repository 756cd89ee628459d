// The pause at the end of a run, so that a console window opened for the run stays
// readable. It waits only when a person can answer: standard input and standard output
// both terminals. Pipes, files, CI and tests never wait.
#pragma once

namespace skipclass {

void pauseIfInteractive();

}  // namespace skipclass
