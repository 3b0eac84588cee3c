/*
 * Checks the text of a failure report: a first line naming the failure class, module and code
 * offset, then the message with a full stop added, each line closed by the line end asked for.
 * Every piece shown is first escaped for display, so control bytes, malformed UTF-8, invisible or
 * direction-changing characters and blanks at either edge show as lower-case \xNN byte escapes.
 * The whole text is cut to kReportTextLimit bytes without splitting a UTF-8 character.
 */
#include "rtl/report.h"

#include <gtest/gtest.h>

namespace rtl {
namespace {

// The first line OpenFailure's class, module and offset produce; the cut tests build their
// expected text from it, so it must change along with OpenFailure.
const std::string kFirstLine = "EFOpenError がモジュール id3v23fix の 0000293B で発生しました。\n";

// Only the message varies between these reports, so each test isolates what the formatter does
// with it.
FailureReport OpenFailure(std::string_view message) {
  return {"EFOpenError", "id3v23fix", 0x293B, message};
}

TEST(ReportText, FollowsTheFormatWithThePlatformsLineEnds) {
  const FailureReport report = OpenFailure("ファイル a.mp3 は開けません");
  EXPECT_EQ(FormatFailureReport(report, "\n"),
            "EFOpenError がモジュール id3v23fix の 0000293B で発生しました。\n"
            "ファイル a.mp3 は開けません.\n");
  EXPECT_EQ(FormatFailureReport(report, "\r\n"),
            "EFOpenError がモジュール id3v23fix の 0000293B で発生しました。\r\n"
            "ファイル a.mp3 は開けません.\r\n");
}

struct FullStopCase {
  std::string message;
  std::string shown;  // the second line
};

inline void PrintTo(const FullStopCase& value, std::ostream* out) {
  *out << '"' << value.message << '"';
}

class FullStopTest : public testing::TestWithParam<FullStopCase> {};

TEST_P(FullStopTest, IsAddedUnlessTheMessageIsEmptyOrEndsInOne) {
  const std::string text = FormatFailureReport(OpenFailure(GetParam().message), "\n");
  // Only the second line is compared: everything after the first "\n".
  EXPECT_EQ(text.substr(text.find('\n') + 1), GetParam().shown + "\n");
}

// The stop is added unless the message is empty or already ends in an ASCII full stop: "a。" still
// gets one, and "a\n" gets one after its escape, since the escaped text ends in "a".
INSTANTIATE_TEST_SUITE_P(Messages, FullStopTest,
                         testing::Values(FullStopCase{"abc", "abc."}, FullStopCase{"abc.", "abc."},
                                         FullStopCase{"", ""}, FullStopCase{"a.b", "a.b."},
                                         FullStopCase{"...", "..."}, FullStopCase{"a。", "a。."},
                                         FullStopCase{"a\n", "a\\x0a."}));

TEST(ReportText, ShowsTheCodeOffsetInAtLeastEightUpperCaseHexDigits) {
  EXPECT_EQ(FormatCodeOffset(0), "00000000");
  EXPECT_EQ(FormatCodeOffset(0xABCDEF), "00ABCDEF");
  EXPECT_EQ(FormatCodeOffset(0xDEADBEEF), "DEADBEEF");
  // The width grows past eight digits rather than dropping the high ones.
  EXPECT_EQ(FormatCodeOffset(std::uintptr_t{0x1} << 32), "100000000");
}

struct EscapeCase {
  std::string name;
  std::string text;
  std::string shown;
};

// Test names carry the case; gtest need not print its bytes.
inline void PrintTo(const EscapeCase& value, std::ostream* out) { *out << value.name; }

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ShowsOnlyPrintableWellFormedText) {
  EXPECT_EQ(EscapeForDisplay(GetParam().text), GetParam().shown);
}

// Escapes go byte by byte, so one three-byte character shows as three escapes; the largest code
// point passes through while a four-byte sequence above it, an overlong form or a surrogate does
// not; only blanks at the edges are escaped, inner ones are kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTest,
    testing::Values(
        EscapeCase{"plain", "a b/c.mp3", "a b/c.mp3"},
        EscapeCase{"japanese_and_emoji", "曲名 \xf0\x9f\x8e\xb5", "曲名 \xf0\x9f\x8e\xb5"},
        EscapeCase{"no_break_space_shows_as_a_blank", "a\u00a0b", "a\\xc2\\xa0b"},
        EscapeCase{"escape_sequence", "\x1b[2J", "\\x1b[2J"},
        EscapeCase{"line_ends_and_tab", "a\r\n\tb", "a\\x0d\\x0a\\x09b"},
        EscapeCase{"delete", "\x7f", "\\x7f"},
        EscapeCase{"c1_control_csi",
                   "\xc2\x9b"
                   "31m",
                   "\\xc2\\x9b"
                   "31m"},
        EscapeCase{"stray_continuation",
                   "a\x80"
                   "b",
                   "a\\x80b"},
        EscapeCase{"invalid_byte", "\xff", "\\xff"},
        EscapeCase{"truncated_at_end", "a\xe6\x97", "a\\xe6\\x97"},
        EscapeCase{"truncated_before_ascii", "\xe6\x97x", "\\xe6\\x97x"},
        EscapeCase{"overlong_slash", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"overlong_three_bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"above_10ffff", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"largest_code_point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        EscapeCase{"line_separator", "a\u2028b", "a\\xe2\\x80\\xa8b"},
        EscapeCase{"paragraph_separator", "\u2029", "\\xe2\\x80\\xa9"},
        EscapeCase{"right_to_left_override", "song\u202e3pm.exe", "song\\xe2\\x80\\xae3pm.exe"},
        EscapeCase{"isolates_and_marks", "\u2066\u2069\u200e\u200f\u061c",
                   "\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xe2\\x80\\x8e\\xe2\\x80\\x8f"
                   "\\xd8\\x9c"},
        EscapeCase{"next_to_the_hidden_ones_is_printable",
                   "\u2027\u2030\u205e\u2070\u00a1\u00ac\u00ae",
                   "\u2027\u2030\u205e\u2070\u00a1\u00ac\u00ae"},
        // Names that differ by one of these alone would show alike.
        EscapeCase{"trailing_blank", "song.mp3 ", "song.mp3\\x20"},
        EscapeCase{"leading_blank", " song.mp3", "\\x20song.mp3"},
        EscapeCase{"inner_blanks_are_plain", "a  b", "a  b"},
        EscapeCase{"only_a_blank", " ", "\\x20"},
        EscapeCase{"zero_width_space", "song\u200b.mp3", "song\\xe2\\x80\\x8b.mp3"},
        EscapeCase{"word_joiner", "song\u2060.mp3", "song\\xe2\\x81\\xa0.mp3"},
        EscapeCase{"byte_order_mark", "\ufeffsong.mp3", "\\xef\\xbb\\xbfsong.mp3"},
        EscapeCase{"soft_hyphen", "so\u00adng.mp3", "so\\xc2\\xadng.mp3"},
        EscapeCase{"ideographic_space", "\u66f2\u3000.mp3", "\u66f2\\xe3\\x80\\x80.mp3"},
        EscapeCase{"variation_selector", "a\ufe0f", "a\\xef\\xb8\\x8f"},
        EscapeCase{"hangul_filler", "\u3164", "\\xe3\\x85\\xa4"},
        EscapeCase{"tag_character", "a\U000e0041", "a\\xf3\\xa0\\x81\\x81"},
        EscapeCase{"backslash_kept_unless_asked", "a\\x0a", "a\\x0a"}),
    [](const auto& case_info) { return case_info.param.name; });

// Asked to, no two texts show alike: a backslash is escaped too.
TEST(Escape, TellsABackslashFromAnEscapeWhenAsked) {
  // With the second argument set, a backslash is doubled, so the text a\x0ab no longer shows as an
  // escaped line end would.
  EXPECT_EQ(EscapeForDisplay("a\\x0ab", true), "a\\\\x0ab");
  EXPECT_EQ(EscapeForDisplay("a\nb", true), "a\\x0ab");
  EXPECT_EQ(EscapeForDisplay("C:\\Music", true), "C:\\\\Music");
}

// The module name is escaped like the message, offset 0 still shows eight digits, and "m" gains
// its full stop.
TEST(ReportText, EscapesTheModuleNameToo) {
  const FailureReport report{"EFOpenError", "fix\x1b", 0, "m"};
  EXPECT_EQ(FormatFailureReport(report, "\n"),
            "EFOpenError がモジュール fix\\x1b の 00000000 で発生しました。\nm.\n");
}

// Each padding puts the cut at another byte of a three-byte character.
class CutTest : public testing::TestWithParam<int> {};

TEST_P(CutTest, KeepsAtMost1023BytesAndNeverSplitsACharacter) {
  // The 400 three-byte characters take the text well past the limit, so every case is cut.
  std::string message(static_cast<std::size_t>(GetParam()), 'x');
  for (int i = 0; i < 400; ++i) message += "曲";
  const FailureReport report = OpenFailure(message);
  const std::string text = FormatFailureReport(report, "\n");
  const std::string full = kFirstLine + message + ".\n";

  EXPECT_LE(text.size(), kReportTextLimit);
  // A cut that would split a character drops at most its first two bytes, so the text falls at
  // most 2 short of the limit.
  EXPECT_GE(text.size(), kReportTextLimit - 2);
  EXPECT_EQ(text, full.substr(0, text.size()));
  // The byte just past the cut must not be a continuation byte (10xxxxxx), which would mean a
  // character was split.
  EXPECT_NE(static_cast<unsigned char>(full[text.size()]) & 0xC0, 0x80);
}

INSTANTIATE_TEST_SUITE_P(Paddings, CutTest, testing::Values(0, 1, 2));

TEST(ReportText, KeepsATextThatFitsWhole) {
  // Sized so the first line, the message, "." and "\n" fill kReportTextLimit exactly: a text at
  // the limit is kept whole.
  const std::string message(kReportTextLimit - kFirstLine.size() - 2, 'x');  // "." and "\n" follow
  EXPECT_EQ(FormatFailureReport(OpenFailure(message), "\n"), kFirstLine + message + ".\n");
}

}  // namespace
}  // namespace rtl
