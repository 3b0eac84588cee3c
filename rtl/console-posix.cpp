#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "rtl/console.h"

namespace rtl {

namespace {

int DescriptorOf(StandardStream stream) {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool SecureStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and those below are open by now.
    if (open("/dev/null", O_RDWR | O_NOCTTY) != fd) return false;
  }
  return true;
}

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) == 1; }

bool WriteText(StandardStream stream, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(DescriptorOf(stream), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool IsPlatformHelpSwitch(std::string_view /*argument*/) { return false; }

}  // namespace rtl
