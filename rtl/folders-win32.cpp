#include <windows.h>

#include <string>

#include "rtl/folders.h"
#include "rtl/sysutils.h"
#include "rtl/wide_text-win32.h"

namespace rtl {

namespace {

// A folder search, ended at the end of its scope.
class Search {
 public:
  explicit Search(HANDLE handle) : handle_(handle) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A junction or a symbolic link to a folder is never gone into, as on
// POSIX; a link to a file is a file, whose open follows it.
EntryKind KindOf(const WIN32_FIND_DATAW& found) {
  const DWORD attributes = found.dwFileAttributes;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return folder ? EntryKind::kOther : EntryKind::kFile;
  }
  return folder ? EntryKind::kFolder : EntryKind::kFile;
}

}  // namespace

char PathSeparator() { return '\\'; }

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
    path += '\\';
  }
  return path.append(name);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromWtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FolderListing ListFolder(const std::string& folder) {
  FolderListing listing;
  WIN32_FIND_DATAW found{};
  const Search search(FindFirstFileExW(WideFromWtf8(JoinPath(folder, "*")).c_str(), FindExInfoBasic,
                                       &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
  if (search.Get() == INVALID_HANDLE_VALUE) {
    listing.reason = LastSysErrorMessage();
    return listing;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    listing.entries.push_back({Wtf8FromWide(name), KindOf(found), {}});
  } while (FindNextFileW(search.Get(), &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) listing.reason = LastSysErrorMessage();
  return listing;
}

}  // namespace rtl
