// Small text and file helpers that several files of the wizard share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace kvr::wizard {

// The path with a trailing '/'.
inline std::string WithDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

// A number in decimal, as the space lines show it.
inline std::string Decimal(int64_t value) {
  return std::to_string(value);
}

// The file's size in bytes; 0 when it cannot be read.
inline int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

}  // namespace kvr::wizard
