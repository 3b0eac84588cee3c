/*
 * Console work over POSIX descriptors: reopening closed standard descriptors on /dev/null, telling
 * whether output or error is a terminal, writing text in full, reading one answer line, and
 * waiting for a single key with the terminal set raw and then restored.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "rtl/console.h"

namespace rtl {

namespace {

// Any stream other than kOutput maps to standard error.
int DescriptorOf(StandardStream stream) {
  return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool SecureStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that F_GETFD reports closed (EBADF) is reopened.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is taken, and those below are open by now.
    if (open("/dev/null", O_RDWR | O_NOCTTY) != fd) return false;
  }
  return true;
}

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) == 1; }

bool WriteText(StandardStream stream, std::string_view text) {
  // Partial writes are resumed and EINTR retried; a failure or a zero-byte write returns false.
  while (!text.empty()) {
    const ssize_t written = write(DescriptorOf(stream), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool IsPlatformHelpSwitch(std::string_view /*argument*/) { return false; }

bool InConsoleOfItsOwn() { return false; }

std::optional<std::string> Ask(std::string_view question) {
  // Discards keystrokes typed before the question, so they cannot answer it.
  if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
  WriteText(StandardStream::kOutput, question);
  std::string line;
  char byte = 0;
  for (;;) {
    const ssize_t count = read(STDIN_FILENO, &byte, 1);
    if (count < 0 && errno == EINTR) continue;
    // At end of input a partial line is still returned: "yes" without a newline gives "yes";
    // nothing read gives nullopt.
    if (count <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (byte == '\n') return line;
    line += byte;
  }
}

// A key, not a line: the terminal is asked for bytes as they are typed,
// and given back its ways after.
void WaitForKey(std::string_view prompt) {
  termios was{};
  // Without a terminal on standard input it returns at once, unprompted.
  if (tcgetattr(STDIN_FILENO, &was) != 0) return;
  termios raw = was;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // VMIN 1 with VTIME 0: read returns after one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
  WriteText(StandardStream::kOutput, prompt);
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &was);
}

}  // namespace rtl
