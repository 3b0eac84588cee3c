#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "rtl/folders.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"
#include "rtl/wide_text-win32.h"

namespace rtl {

namespace {

HANDLE AsWin32Handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// A junction, a symbolic link or another reparse point is never gone
// through in a walk; a device is passed over.
EntryKind KindOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kOther;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return EntryKind::kFile;
}

struct OpenedFolder {
  NativeHandle handle;
  std::uint64_t volume;
};

// Shared for everything, so that no other program is kept from the folder
// while it is walked. With `follow_link` false, a reparse point is opened
// as itself, refused, and closed; and the folder must be the very one the
// listing of its parent named, whatever the path now leads to.
OpenedFolder OpenFolderOrRaise(const std::string& path, bool follow_link,
                               const FileIdentity& listed) {
  const DWORD no_follow = follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE opened = CreateFileW(WideFromWtf8(path).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | no_follow, nullptr);
  if (opened == INVALID_HANDLE_VALUE) RaiseFOpenError(path, LastSysErrorMessage());
  BY_HANDLE_FILE_INFORMATION information{};
  std::string refusal;
  if (!GetFileInformationByHandle(opened, &information)) {
    refusal = LastSysErrorMessage();
  } else if (!follow_link && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    refusal = SLinkNotFollowed;
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    refusal = SysErrorMessage(ERROR_DIRECTORY);
  } else if (listed.file != 0 &&
             listed != FileIdentity{information.dwVolumeSerialNumber,
                                    std::uint64_t{information.nFileIndexHigh} << 32 |
                                        information.nFileIndexLow}) {
    refusal = SReplacedMeanwhile;
  }
  if (!refusal.empty()) {
    CloseHandle(opened);
    RaiseFOpenError(path, std::move(refusal));
  }
  return {reinterpret_cast<NativeHandle>(opened), information.dwVolumeSerialNumber};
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

TFolder::TFolder(NativeHandle handle, std::uint64_t volume, std::string path)
    : handle_(handle), volume_(volume), path_(std::move(path)) {}

TFolder::TFolder(const std::string& path) : path_(path) {
  const OpenedFolder opened = OpenFolderOrRaise(path, /*follow_link=*/true, {});
  handle_ = opened.handle;
  volume_ = opened.volume;
}

TFolder::TFolder(const TFolder& parent, const FolderEntry& entry)
    : path_(JoinPath(parent.path_, entry.name)) {
  const OpenedFolder opened = OpenFolderOrRaise(path_, /*follow_link=*/false, entry.identity);
  handle_ = opened.handle;
  volume_ = opened.volume;
}

TFolder::~TFolder() { CloseHandle(AsWin32Handle(handle_)); }

// Listed through the folder's own handle, with each entry's file index, so
// that an open by the entry's path can be held to the very file listed.
FolderListing TFolder::List() const {
  FolderListing listing;
  std::vector<std::uint64_t> storage(64 * 1024 / sizeof(std::uint64_t));  // aligned for the records
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(AsWin32Handle(handle_), request, storage.data(),
                                      static_cast<DWORD>(storage.size() * sizeof storage[0]))) {
    request = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(storage.data());
    for (;;) {
      const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        listing.entries.push_back({Wtf8FromWide(name),
                                   KindOf(found->FileAttributes),
                                   {volume_, static_cast<std::uint64_t>(found->FileId.QuadPart)},
                                   {}});
      }
      if (found->NextEntryOffset == 0) break;
      bytes += found->NextEntryOffset;
    }
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) listing.reason = LastSysErrorMessage();
  return listing;
}

}  // namespace rtl
