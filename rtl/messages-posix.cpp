#include <libintl.h>

#include <clocale>
#include <optional>
#include <string>

#include "rtl/executable_path-posix.h"
#include "rtl/messages.h"

namespace rtl {

namespace {

// The catalog's folder, as installed beside the executable's: EXE_DIR/../
// share/locale, so that a build installed under any prefix, the .deb's
// /usr among them, and the build tree (which lays the executable and its
// catalogs out the same way) each find their own. Empty where the system
// does not tell where the executable is.
std::string CatalogFolder() {
  const std::optional<std::string> executable = ExecutablePath();
  if (!executable) return {};
  const std::size_t name = executable->rfind('/');
  const std::size_t folder =
      name == 0 || name == std::string::npos ? std::string::npos : executable->rfind('/', name - 1);
  if (folder == std::string::npos) return {};
  return executable->substr(0, folder) + "/share/locale";
}

}  // namespace

// The whole locale: linked statically, glibc takes LC_MESSAGES from the
// environment only along with the rest. The program asks it for messages
// (the texts and strerror's) and their character set alone.
void UseUsersLanguage(const char* program) {
  std::setlocale(LC_ALL, "");
  const std::string folder = CatalogFolder();
  if (!folder.empty()) bindtextdomain(program, folder.c_str());
  textdomain(program);
}

const char* Tr(const char* english) { return gettext(english); }

const char* TrN(const char* singular, const char* plural, std::uint64_t count) {
  return ngettext(singular, plural, static_cast<unsigned long>(count));
}

}  // namespace rtl
