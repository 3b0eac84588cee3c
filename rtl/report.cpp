#include "rtl/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "rtl/rtlconsts.h"

namespace rtl {

namespace {

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 character at the start of `text`, or 0.
std::size_t WellFormedCharacterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;   // bounds on the second byte that rule out
  unsigned char high = 0xBF;  // overlong forms, surrogates and > U+10FFFF
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuationByte(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

// The code point of a well-formed UTF-8 character.
char32_t CodePoint(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return lead;
  char32_t point = lead & (0xFF >> (character.size() + 1));
  for (const char byte : character.substr(1)) {
    point = point << 6 | (static_cast<unsigned char>(byte) & 0x3F);
  }
  return point;
}

// What a terminal or a text view obeys rather than shows: controls,
// U+0080 to U+009F among them, which some terminals take as controls too;
// and the separators that end a line as a newline does.
bool IsControlCharacter(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point < 0xA0) || point == 0x2028 || point == 0x2029;
}

struct CodePointRange {
  char32_t first;
  char32_t last;  // cppcheck-suppress unusedStructMember ; read through an iterator
};

// What a terminal draws as nothing, or as a plain blank, so that two names
// that differ by it show alike: Unicode's format characters (category Cf,
// the marks that reorder text among them) and its default-ignorable code
// points, spaces other than U+0020 (category Zs), and the Braille blank.
// Unicode 15; sorted.
constexpr CodePointRange kInvisible[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x1680, 0x1680},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x2000, 0x200F},   {0x202A, 0x202F},   {0x205F, 0x206F},
    {0x2800, 0x2800},   {0x3000, 0x3000},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
    {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0000, 0xE0FFF},
};

bool IsInvisible(char32_t point) {
  const auto after = std::upper_bound(
      std::begin(kInvisible), std::end(kInvisible), point,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(kInvisible) && point <= std::prev(after)->last;
}

// Printable ASCII that shows as itself wherever it stands: all of it but
// the blank (which may begin or end the text) and, where asked, the backslash.
bool ShowsAsItself(char byte, bool escape_backslash) {
  return byte > ' ' && byte < 0x7F && !(escape_backslash && byte == '\\');
}

void AppendEscaped(std::string& out, std::string_view bytes) {
  for (const char byte : bytes) {
    std::array<char, 5> escape{};
    std::snprintf(escape.data(), escape.size(), "\\x%02x", static_cast<unsigned char>(byte));
    out += escape.data();
  }
}

}  // namespace

void AppendForDisplay(std::string& out, std::string_view text, bool escape_backslash) {
  for (std::size_t at = 0; at < text.size();) {
    // Most names are plain ASCII: taken a run at a time.
    std::size_t plain = at;
    while (plain < text.size() && (ShowsAsItself(text[plain], escape_backslash) ||
                                   (text[plain] == ' ' && plain > 0 && plain + 1 < text.size()))) {
      ++plain;
    }
    out.append(text.substr(at, plain - at));
    at = plain;
    if (at == text.size()) break;
    const std::string_view rest = text.substr(at);
    const std::size_t length = WellFormedCharacterLength(rest);
    const std::size_t taken = length == 0 ? 1 : length;
    const std::string_view character = rest.substr(0, taken);
    // A blank that begins or ends the text shows as nothing between fields.
    const bool edge_blank = character == " ";
    if (length == 0 || edge_blank || IsControlCharacter(CodePoint(character)) ||
        IsInvisible(CodePoint(character))) {
      AppendEscaped(out, character);
    } else if (escape_backslash && character == "\\") {
      out += "\\\\";
    } else {
      out += character;
    }
    at += taken;
  }
}

std::string EscapeForDisplay(std::string_view text, bool escape_backslash) {
  std::string shown;
  shown.reserve(text.size());
  AppendForDisplay(shown, text, escape_backslash);
  return shown;
}

std::string_view CutAtCharacterBoundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && IsContinuationByte(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string FormatCodeOffset(std::uintptr_t offset) {
  std::array<char, 2 * sizeof offset + 1> digits{};
  std::snprintf(digits.data(), digits.size(), "%08llX", static_cast<unsigned long long>(offset));
  return digits.data();
}

std::string FormatFailureReport(const FailureReport& report, std::string_view line_end) {
  const std::string format = [&] {
    std::string with_line_ends;
    std::string_view rest = SException;
    for (auto crlf = rest.find("\r\n"); crlf != rest.npos; crlf = rest.find("\r\n")) {
      with_line_ends.append(rest.substr(0, crlf)).append(line_end);
      rest.remove_prefix(crlf + 2);
    }
    return with_line_ends.append(rest);
  }();
  const std::string message = EscapeForDisplay(report.message);
  const std::string_view full_stop = !message.empty() && message.back() != '.' ? "." : "";
  const std::string text =
      FormatText(format, {EscapeForDisplay(report.class_name), EscapeForDisplay(report.module_name),
                          FormatCodeOffset(report.code_offset), message, full_stop});
  return std::string(CutAtCharacterBoundary(text, kReportTextLimit));
}

}  // namespace rtl
