// What a program started from the desktop, rather than a command line,
// uses: the system's folder picker, and a log kept where the user can find
// it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rtl {

// Asks the user for a folder with the system's own picker (on Windows the
// common item dialog, in folder mode, in the user's language), headed
// `title`. Nothing when the user cancels, or where there is no picker
// (POSIX).
std::optional<std::string> ChooseFolder(std::string_view title);

struct SavedLog {
  std::string path;    // where it is, when it was saved
  std::string reason;  // the system's, when it was not
};

// Saves `text`, lines each ended by "\n", as a new file of `program`'s
// logs, named for the date and time, in the platform's form of a text
// file: on Windows UTF-8 with its mark in front and CR LF line ends, so
// that Notepad shows it right. The folder is the user's own and always
// writable: on Windows %LOCALAPPDATA%\PROGRAM (on a local disk, never
// redirected to a share, outside the folders that ransomware protection
// guards), on POSIX $XDG_STATE_HOME/PROGRAM (~/.local/state/PROGRAM). It
// is made where missing; no file in it is ever overwritten.
SavedLog SaveLog(std::string_view program, std::string_view text);

}  // namespace rtl
