// Folders, walked the same way on every platform: each held open while it
// is listed and its entries are opened, names as the run-time's strings (on
// Windows the UTF-16 names as WTF-8, so that every name the file system
// holds can be walked and opened).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtl/classes.h"

namespace rtl {

// What separates the parts of a path: '/', or '\' on Windows.
char PathSeparator();

// `name` in `folder`.
std::string JoinPath(std::string_view folder, std::string_view name);

// Whether `path` is a folder, a link to one followed.
bool IsFolder(const std::string& path);

enum class EntryKind {
  kFolder,  // a folder itself
  kFile,    // an ordinary file
  kLink,    // a symbolic link, a junction or another reparse point
  kOther,   // a device, a pipe, a socket
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  // The file the listing names, where the listing tells it (Windows): an
  // open by the entry's path must reach that very file. Zero where not.
  FileIdentity identity;
  std::string reason;  // the system's, when what the entry is could not be told
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // in no particular order, "." and ".." left out
  std::string reason;                // the system's, when the folder could not be read
};

// A folder held open while it is walked. Its entries are listed and opened
// through its handle, and a subfolder is opened only if it is no link: a
// folder or a link swapped in after the listing cannot lead a walk, or a
// write, outside the folder the user named.
class TFolder {
 public:
  // The folder that `path` names; a link there is followed, as the user
  // named it. Raises EFOpenError.
  explicit TFolder(const std::string& path);
  // The folder `entry` of `parent`, never through a link. Raises EFOpenError.
  TFolder(const TFolder& parent, const FolderEntry& entry);
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  ~TFolder();

  // As listed: the path the user named, and the names below it.
  const std::string& Path() const { return path_; }
  NativeHandle Handle() const { return handle_; }

  FolderListing List() const;

 private:
  TFolder(NativeHandle handle, std::uint64_t volume, std::string path);

  NativeHandle handle_;
  [[maybe_unused]] std::uint64_t volume_ = 0;  // where the listing does not say (Windows)
  std::string path_;
};

}  // namespace rtl
