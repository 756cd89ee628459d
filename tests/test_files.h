// Whole files for the tests that run the program on real folders or compare its outputs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A character device node of the test's own for the device a system name stands for
// (/dev/null, /dev/full), so that a program at fault could only ever replace this node,
// never the system's. An ordinary user, who can make no node and replace nothing in /dev,
// gets the system's name itself; nullopt when neither is possible.
inline std::optional<std::filesystem::path> ownDevice(const std::filesystem::path& folder,
                                                      const std::string& systemName) {
  struct stat system {};
  if (::stat(systemName.c_str(), &system) != 0 || !S_ISCHR(system.st_mode)) return std::nullopt;
  if (::geteuid() != 0) return std::filesystem::path(systemName);
  const std::filesystem::path node = folder / std::filesystem::path(systemName).filename();
  if (::mknod(node.c_str(), S_IFCHR | 0666, system.st_rdev) != 0) return std::nullopt;
  const int fd = ::open(node.c_str(), O_WRONLY);  // a folder mounted without devices refuses
  if (fd < 0) {
    ::unlink(node.c_str());
    return std::nullopt;
  }
  ::close(fd);
  return node;
}
