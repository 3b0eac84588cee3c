// Where the running executable lies, for the POSIX bodies that look
// beside it or name it.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>

namespace rtl {

// The executable's full path, as the kernel gives it; none where there is
// no /proc, or where the path does not fit.
inline std::optional<std::string> ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) == path.size()) return std::nullopt;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace rtl
