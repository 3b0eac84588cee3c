// Folders, listed the same way on every platform, names as the run-time's
// strings (on Windows the UTF-16 names as WTF-8, so that every name the
// file system holds can be walked and opened).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// What separates the parts of a path: '/', or '\' on Windows.
char PathSeparator();

// `name` in `folder`.
std::string JoinPath(std::string_view folder, std::string_view name);

// Whether `path` is a folder, a link to one followed.
bool IsFolder(const std::string& path);

enum class EntryKind {
  kFolder,  // a folder itself: not a link to one, nor a junction
  kFile,    // an ordinary file, or a link to one, or a link that leads
            // nowhere (opening it tells why)
  kOther,   // a device, a pipe, a socket, a link into a folder: passed over
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  std::string reason;  // the system's, when what the entry is could not be told
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // in no particular order, "." and ".." left out
  std::string reason;                // the system's, when the folder could not be read
};

FolderListing ListFolder(const std::string& folder);

}  // namespace rtl
