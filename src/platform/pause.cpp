/*
 * Prompts and waits for a single key, switching the terminal out of line mode and echo for that
 * one read and putting its settings back afterwards.
 */
#include "platform/pause.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace skipclass {

void pauseIfInteractive() {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return;
  std::cout << "Press any key to continue . . . " << std::flush;
  termios saved{};
  const bool raw = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    termios single = saved;
    single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    single.c_cc[VMIN] = 1;
    single.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &single);
  }
  char key = 0;
  [[maybe_unused]] const ssize_t got = read(STDIN_FILENO, &key, 1);
  // Only a successful tcgetattr filled saved; otherwise nothing was changed.
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  std::cout << std::endl;
}

}  // namespace skipclass
