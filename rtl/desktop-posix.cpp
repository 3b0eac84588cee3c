/*
 * Saves a program's log as a new file in the XDG state folder; no folder picker exists here.
 * SaveLog finds the folder with LogFolder, makes each missing level with MakeFolders, then names
 * the file by Stamp and tries numbered names until an exclusive create succeeds. Any failure
 * returns an empty path and the system's message.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "rtl/desktop.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

// XDG's place for what a program keeps of its runs: $XDG_STATE_HOME, or
// ~/.local/state. Empty where neither is known.
std::string LogFolder(std::string_view program) {
  std::string base;
  // Only an absolute value counts; an empty or relative one falls through to HOME.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  return base + "/" + std::string(program);
}

// Each folder on the way to `path` made where missing, the user's alone.
bool MakeFolders(const std::string& path) {
  // Searching from index 1 skips the leading '/': for "/a/b" it makes "/a", then "/a/b" itself
  // once find gives npos.
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) return true;
  }
}

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H.%M.%S", &local) == 0) {
    return "log";
  }
  return text;
}

bool WriteWhole(int file, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(file, text.data(), text.size());
    // A signal before any byte was written retries the same write; zero or another error ends it.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> ChooseFolder(std::string_view /*title*/) { return std::nullopt; }

SavedLog SaveLog(std::string_view program, std::string_view text) {
  const std::string folder = LogFolder(program);
  if (folder.empty()) return {{}, SysErrorMessage(static_cast<SystemError>(ENOENT))};
  if (!MakeFolders(folder)) return {{}, LastSysErrorMessage()};
  const std::string stamp = Stamp();
  // The second try is "STAMP (2).txt"; once 99 names are taken, EEXIST is reported.
  for (int copy = 1; copy < 100; ++copy) {
    std::string path = folder;
    path.append("/").append(stamp);
    if (copy > 1) path.append(" (").append(std::to_string(copy)).append(")");
    path.append(".txt");
    // O_EXCL makes the create atomic, so an existing log is never overwritten; O_NOFOLLOW refuses
    // a link at that name.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && errno == EEXIST) continue;
    if (file < 0) return {{}, LastSysErrorMessage()};
    const bool written = WriteWhole(file, text);
    // Saved before close, which may change errno, so a failed write reports its own error.
    const int error = errno;
    if (close(file) != 0 || !written) {
      return {{}, SysErrorMessage(static_cast<SystemError>(written ? errno : error))};
    }
    return {path, {}};
  }
  return {{}, SysErrorMessage(static_cast<SystemError>(EEXIST))};
}

}  // namespace rtl
