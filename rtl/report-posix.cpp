#include <signal.h>

#include <cerrno>
#include <optional>
#include <string>

#include "rtl/console.h"
#include "rtl/executable_path-posix.h"
#include "rtl/report.h"
#include "rtl/rtlconsts.h"

// Where the linker placed the start of the executable's image; the name is
// the linker's own.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier)

namespace rtl {

namespace {

std::string ExecutableFileName() {
  const std::optional<std::string> path = ExecutablePath();
  if (!path) return program_invocation_short_name;  // no /proc: the name it ran by
  return path->substr(path->rfind('/') + 1);
}

std::uintptr_t OffsetInExecutable(CodeAddress address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(&__executable_start);
}

}  // namespace

void ShowUnhandledFailureReport(const Exception& failure) {
  // A reader that went away must not turn exit status 1 into a signal.
  signal(SIGPIPE, SIG_IGN);
  const std::string module_name = ExecutableFileName();
  std::string shown(SExceptTitle);
  shown += '\n';
  shown += FormatFailureReport({failure.ClassName(), module_name,
                                OffsetInExecutable(failure.RaiseAddress()), failure.Message()},
                               "\n");
  // A text cut short has lost its last line end; the terminal still needs one.
  if (shown.back() != '\n') shown += '\n';
  // Nowhere left to say it, should that fail: the exit status still tells.
  WriteText(StandardStream::kError, shown);
}

}  // namespace rtl
