// A console program's entry and the standard streams, on every platform.
// The entry (console_main-*.cpp) is linked into console programs only; the
// streams serve the repair tool's report too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The console program's main procedure, which the program defines. The
// run-time's process entry calls it once with the arguments that follow
// the program's name (on Windows the UTF-16 text as WTF-8, so that every
// name the file system holds survives the trip) and ends the process with
// the exit status it returns.
int ConsoleMain(const std::vector<std::string>& arguments);

namespace rtl {

// Called by the process entries before anything is opened. A standard
// stream the program was started without is put on the null device:
// otherwise the first file the program opens could take its place, and
// what is written to the stream would land in that file. False when that
// cannot be done; the program must not go on.
bool SecureStandardStreams();

enum class StandardStream { kOutput, kError };

// Whether `stream` goes to a terminal (a console), where a person reads it.
bool IsTerminal(StandardStream stream);

// Writes `text` (UTF-8, or WTF-8 for a name) whole; false when it could not.
bool WriteText(StandardStream stream, std::string_view text);

// Whether `argument` is the platform's own way to ask a program for its
// help, beside --help: "/?" on Windows; nothing on POSIX, where it is a path.
bool IsPlatformHelpSwitch(std::string_view argument);

// Whether the program runs in a console window made for it alone, with its
// standard streams all on it: the way Windows' Explorer starts a console
// program that is double-clicked or has files dropped on it. Its window
// closes the moment the program ends, and nobody reads what it said
// unless the program waits. Never on POSIX, where a terminal's first
// program is a shell, or one the user named with its arguments.
bool InConsoleOfItsOwn();

// Asks `question` on standard output and returns the line the user types
// at the console, without its line end. Keys pressed before the question
// was shown (while a scan ran, say) are dropped, so that none of them
// answers it. Nothing when standard input ends or fails.
std::optional<std::string> Ask(std::string_view question);

// Says `prompt` on standard output and waits for a key pressed at the
// console after it (a lone Shift, Ctrl or Alt does not count).
void WaitForKey(std::string_view prompt);

}  // namespace rtl
