#include "platform/file_store.h"

#include <unistd.h>

#include <fstream>
#include <ostream>
#include <streambuf>
#include <system_error>

namespace skipclass {

DiskFiles::~DiskFiles() {
  std::error_code ignored;
  for (const auto& [temporary, target] : pending_) std::filesystem::remove(temporary, ignored);
}

std::unique_ptr<std::istream> DiskFiles::openInput(const std::string& name) {
  const std::filesystem::path path = inputs_ / name;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return nullptr;  // opens, but cannot be read
  auto in = std::make_unique<std::ifstream>(path);
  if (!in->is_open()) return nullptr;
  return in;
}

std::unique_ptr<std::ostream> DiskFiles::openOutput(const std::string& name) {
  const std::filesystem::path target = outputs_ / name;
  std::filesystem::path path = target;
  if (temporary_) {
    // Beside its target, so that the rename stays within one file system.
    std::string hidden = ".";
    hidden.append(target.filename().string()).append(".tmp-").append(std::to_string(::getpid()));
    path = target.parent_path() / hidden;
  }
  auto out = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
  if (!out->is_open()) return nullptr;
  if (temporary_) pending_[path] = target;
  return out;
}

std::optional<std::uintmax_t> DiskFiles::inputSize(const std::string& name) {
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(inputs_ / name, error);
  if (error) return std::nullopt;
  return size;
}

std::optional<std::string> DiskFiles::readOutput(const std::string& name) {
  const std::filesystem::path path = outputs_ / name;
  std::error_code error;
  if (!std::filesystem::exists(path, error))
    return error ? std::nullopt : std::optional<std::string>("");
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool DiskFiles::appendOutput(const std::string& name, const std::string& text) {
  std::ofstream out(outputs_ / name, std::ios::out | std::ios::app | std::ios::binary);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  return !out.fail();
}

std::string DiskFiles::commitOutputs() {
  std::string failed;
  for (const auto& [temporary, target] : pending_) {
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
      failed += target.string() + ": can not put the output in place: " + error.message() + "\n";
      std::filesystem::remove(temporary, error);
    }
  }
  pending_.clear();
  return failed;
}

}  // namespace skipclass
