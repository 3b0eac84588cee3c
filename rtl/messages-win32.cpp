#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/messages.h"
#include "rtl/wide_text-win32.h"

namespace rtl {

namespace {

// Each text's number in the executable's string tables, which hold it in
// English and in each language of po/, a block a language. A text with a
// count has its plural form under the next number. Made by
// cmake/StringTables.cmake from po/*.po, as the tables are.
struct TextNumber {
  const char* english;
  unsigned id;
  bool has_plural;
};

constexpr TextNumber kTextNumbers[] = {
#include "text_numbers.inc"
};

struct Text {
  std::string_view english;
  std::string singular;
  std::string plural;
};

// Every text as the system's choice of table gave it, in the order of the
// English, read once at the start: looked up later from any thread.
std::vector<Text>& Catalog() {
  static std::vector<Text> catalog;
  return catalog;
}

// The string table's text, in the block of the user's UI language where
// there is one, else in English: the system chooses, as it does for every
// program's resources. Empty where it is missing.
std::string Loaded(unsigned id) {
  const wchar_t* text = nullptr;
  const int length =
      LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  return Wtf8FromWide(std::wstring_view(text, static_cast<std::size_t>(length)));
}

const Text* Find(std::string_view english) {
  const std::vector<Text>& catalog = Catalog();
  const auto found =
      std::lower_bound(catalog.begin(), catalog.end(), english,
                       [](const Text& text, std::string_view key) { return text.english < key; });
  return found != catalog.end() && found->english == english ? &*found : nullptr;
}

}  // namespace

void UseUsersLanguage(const char* /*program*/) {
  std::vector<Text>& catalog = Catalog();
  catalog.clear();
  for (const TextNumber& number : kTextNumbers) {
    Text text{number.english, Loaded(number.id), {}};
    if (number.has_plural) text.plural = Loaded(number.id + 1);
    if (!text.singular.empty()) catalog.push_back(std::move(text));
  }
  std::sort(catalog.begin(), catalog.end(),
            [](const Text& a, const Text& b) { return a.english < b.english; });
}

const char* Tr(const char* english) {
  const Text* text = Find(english);
  return text != nullptr ? text->singular.c_str() : english;
}

// English's rule picks the form: Japanese, the one other language, has the
// same text under both numbers.
const char* TrN(const char* singular, const char* plural, std::uint64_t count) {
  const Text* text = Find(singular);
  if (text == nullptr || text->plural.empty()) return count == 1 ? singular : plural;
  return count == 1 ? text->singular.c_str() : text->plural.c_str();
}

}  // namespace rtl
