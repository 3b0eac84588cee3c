#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "rtl/folders.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

// What an entry is; a link is looked through, but kept from folders.
FolderEntry Describe(int folder, const char* name) {
  FolderEntry entry{name, EntryKind::kOther, {}};
  struct stat own {};
  if (fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.reason = LastSysErrorMessage();
  } else if (S_ISDIR(own.st_mode)) {
    entry.kind = EntryKind::kFolder;
  } else if (S_ISREG(own.st_mode)) {
    entry.kind = EntryKind::kFile;
  } else if (S_ISLNK(own.st_mode)) {
    struct stat target {};
    const bool seen = fstatat(folder, name, &target, 0) == 0;
    if (!seen || S_ISREG(target.st_mode)) entry.kind = EntryKind::kFile;
  }
  return entry;
}

}  // namespace

char PathSeparator() { return '/'; }

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

bool IsFolder(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

FolderListing ListFolder(const std::string& folder) {
  FolderListing listing;
  const std::unique_ptr<DIR, FolderCloser> opened(opendir(folder.c_str()));
  if (!opened) {
    listing.reason = LastSysErrorMessage();
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(opened.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back(Describe(dirfd(opened.get()), entry->d_name));
  }
  if (errno != 0) listing.reason = LastSysErrorMessage();
  return listing;
}

}  // namespace rtl
