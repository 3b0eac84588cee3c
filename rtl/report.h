// The unhandled-failure report: what it says, and the platform's way of
// showing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/sysutils.h"

namespace rtl {

// The report's text, without its terminating zero, never exceeds this.
inline constexpr std::size_t kReportTextLimit = 1023;

struct FailureReport {
  std::string_view class_name;
  std::string_view module_name;  // the executable's file name, no directory
  std::uintptr_t code_offset;    // raise site, from the executable's start
  std::string_view message;
};

// The report's text with the platform's `line_end`, cut on a character
// boundary to kReportTextLimit bytes. Names and message come from outside
// (a file name can hold anything), so what is not printable, valid UTF-8
// in them is shown as \xHH escapes.
std::string FormatFailureReport(const FailureReport& report, std::string_view line_end);

// The code offset as the report shows it: eight or more upper-case hex digits.
std::string FormatCodeOffset(std::uintptr_t offset);

// `text` with every byte of a control character (C0, DEL, C1), of a line
// or paragraph separator (U+2028, U+2029), of a character that draws as
// nothing or as a plain blank (format characters such as the bidirectional
// controls U+202E and U+2066, default-ignorable ones such as U+200B and
// U+FEFF, spaces other than U+0020 such as U+00A0), of a blank at the
// text's start or end, and every byte that is not part of a well-formed
// UTF-8 character replaced by its \xHH escape: nothing in it can move the
// cursor, end the line, show the text in another order than it has, or
// make two texts show alike. With `escape_backslash`, a backslash is shown
// as \\ too, so that no escape shows like a name's own characters.
std::string EscapeForDisplay(std::string_view text, bool escape_backslash = false);

// The same, appended to `out`.
void AppendForDisplay(std::string& out, std::string_view text, bool escape_backslash = false);

// The longest prefix of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view CutAtCharacterBoundary(std::string_view text, std::size_t limit);

// Shows the report for `failure`, the way the platform does.
void ShowUnhandledFailureReport(const Exception& failure);

}  // namespace rtl
