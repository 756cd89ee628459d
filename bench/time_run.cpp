// skipclass-timerun: runs a command and reports its wall time and peak memory, for hosts
// without /usr/bin/time. bench/run-scale.sh uses it only then.
//
//   skipclass-timerun REPORT_FILE COMMAND [ARG...]
//
// The command inherits standard input and output. REPORT_FILE receives one line:
// "<wall seconds> <peak resident set size in KiB> <exit status>".
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: skipclass-timerun REPORT_FILE COMMAND [ARG...]\n";
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("skipclass-timerun: fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror("skipclass-timerun: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("skipclass-timerun: wait4");
    return 1;
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::ofstream report(argv[1]);
  report << wall.count() << ' ' << usage.ru_maxrss << ' '
         << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << '\n';
  return report ? 0 : 1;
}
