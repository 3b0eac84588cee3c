// A program's own texts in the user's language: its help, usage errors,
// counts, questions and messages. The English text, as written in the
// code, is the key; a text no catalog translates is shown as written.
//
// The catalogs are made by the build from po/LANGUAGE.po: on POSIX
// gettext's, found relative to the executable, as installed
// (EXE_DIR/../share/locale/LANGUAGE/LC_MESSAGES/PROGRAM.mo) and in the
// build tree alike; on Windows string tables inside the executable, of
// which the system picks the one in the user's UI language, as it does
// for its own programs.
//
// A text wrapped in Tr or TrN here is found by xgettext (keywords Tr and
// TrN:1,2); a test checks that po/ja.po translates each one.
#pragma once

#include <cstdint>

namespace rtl {

// Takes the user's language: on POSIX the locale the environment names
// (LC_ALL, LC_MESSAGES, LANG), which also gives the system's reasons
// (strerror) in that language; on Windows the texts of the UI language.
// Called once, at the start, before any text is looked up, with the
// program's name, which names its catalog.
void UseUsersLanguage(const char* program);

// `english` in the user's language.
const char* Tr(const char* english);

// The form of a text with a count in it that goes with `count`: English
// has "%s file" and "%s files"; Japanese has one form for every count.
const char* TrN(const char* singular, const char* plural, std::uint64_t count);

}  // namespace rtl
