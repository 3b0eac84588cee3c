#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "rtl/folders.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

int AsDescriptor(NativeHandle handle) { return static_cast<int>(handle); }

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

EntryKind KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// What an entry is, from the listing itself where the file system says
// (most do): a look at each entry would cost a request each, on a share a
// round trip each.
FolderEntry Describe(int folder, const dirent& found) {
  FolderEntry entry{found.d_name, EntryKind::kOther, {}, {}};
  switch (found.d_type) {
    case DT_DIR:
      entry.kind = EntryKind::kFolder;
      break;
    case DT_REG:
      entry.kind = EntryKind::kFile;
      break;
    case DT_LNK:
      entry.kind = EntryKind::kLink;
      break;
    case DT_UNKNOWN: {
      struct stat own {};
      if (fstatat(folder, found.d_name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = KindOf(own.st_mode);
      } else {
        entry.reason = LastSysErrorMessage();
      }
      break;
    }
    default:
      break;
  }
  return entry;
}

// O_NONBLOCK: should the path name a FIFO, the open refuses, not waits.
int OpenFolderOrRaise(int parent, const std::string& name, const std::string& path,
                      bool follow_link) {
  const int no_follow = follow_link ? 0 : O_NOFOLLOW;
  const int opened =
      openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | no_follow | O_NONBLOCK | O_CLOEXEC);
  if (opened >= 0) return opened;
  const int error = errno;
  // O_DIRECTORY|O_NOFOLLOW on a link fails as on any other non-folder.
  struct stat own {};
  if (!follow_link && fstatat(parent, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(own.st_mode)) {
    RaiseFOpenError(path, std::string(SLinkNotFollowed));
  }
  RaiseFOpenError(path, SysErrorMessage(static_cast<SystemError>(error)));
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

TFolder::TFolder(NativeHandle handle, std::uint64_t volume, std::string path)
    : handle_(handle), volume_(volume), path_(std::move(path)) {}

TFolder::TFolder(const std::string& path)
    : TFolder(OpenFolderOrRaise(AT_FDCWD, path, path, /*follow_link=*/true), 0, path) {}

TFolder::TFolder(const TFolder& parent, const FolderEntry& entry)
    : TFolder(OpenFolderOrRaise(AsDescriptor(parent.handle_), entry.name,
                                JoinPath(parent.path_, entry.name), /*follow_link=*/false),
              0, JoinPath(parent.path_, entry.name)) {}

TFolder::~TFolder() { close(AsDescriptor(handle_)); }

// Listed through a descriptor of its own, so that the folder's stays where
// it is for the opens relative to it.
FolderListing TFolder::List() const {
  FolderListing listing;
  const int own = fcntl(AsDescriptor(handle_), F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    listing.reason = LastSysErrorMessage();
    return listing;
  }
  const std::unique_ptr<DIR, FolderCloser> opened(fdopendir(own));
  if (!opened) {
    listing.reason = LastSysErrorMessage();
    close(own);
    return listing;
  }
  rewinddir(opened.get());
  const int folder = dirfd(opened.get());
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(opened.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back(Describe(folder, *entry));
  }
  if (errno != 0) listing.reason = LastSysErrorMessage();
  return listing;
}

}  // namespace rtl
