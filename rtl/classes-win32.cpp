#include <windows.h>

#include <string>
#include <utility>

#include "rtl/classes.h"
#include "rtl/folders.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"
#include "rtl/wide_text-win32.h"

namespace rtl {

namespace {

HANDLE AsWin32Handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Owns a handle until it is handed on.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE Get() const { return handle_; }
  NativeHandle Release() {
    return reinterpret_cast<NativeHandle>(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

// The quality-of-service flags keep a named pipe's server from acting in
// the user's name, should the path name one. Without `follow_link`, a
// reparse point is opened as itself, to be refused.
OwnedHandle OpenOrRaise(const std::string& file_name, DWORD access, DWORD sharing,
                        bool follow_link) {
  const DWORD no_follow = follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE opened = CreateFileW(
      WideFromWtf8(file_name).c_str(), access, sharing, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | no_follow | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (opened == INVALID_HANDLE_VALUE) RaiseFOpenError(file_name, LastSysErrorMessage());
  return OwnedHandle(opened);
}

// A console, a pipe or a device opens too; only a disk file that is no
// folder is read or repaired. The read-only attribute is Windows' own
// refusal of the write access, but not every system that runs the program
// keeps it (Wine run as root), so it is looked at here too. Returns which
// file it is.
FileIdentity RefuseAllButDiskFiles(HANDLE file, const std::string& file_name, bool needs_writable,
                                   bool follow_link) {
  if (GetFileType(file) != FILE_TYPE_DISK) RaiseFOpenError(file_name, "Not a disk file");
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) {
    RaiseFOpenError(file_name, LastSysErrorMessage());
  }
  const DWORD attributes = information.dwFileAttributes;
  if (!follow_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RaiseFOpenError(file_name, std::string(SLinkNotFollowed));
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    RaiseFOpenError(file_name, SysErrorMessage(ERROR_DIRECTORY));
  }
  if (needs_writable && (attributes & FILE_ATTRIBUTE_READONLY)) {
    RaiseFOpenError(file_name, SysErrorMessage(ERROR_ACCESS_DENIED));
  }
  return {information.dwVolumeSerialNumber,
          std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

struct OpenedFile {
  NativeHandle handle;
  FileIdentity identity;
};

// Share mode 0: while the file is ours nobody else opens it, and the open
// fails while somebody else has it open. Shared for reading: for
// everything, deleting and renaming included, so that a player or a tagger
// that opens the file meanwhile is never refused.
// The file must be each of `listed` and `expected`, where that is known.
OpenedFile OpenFile(const std::string& file_name, OpenMode mode, bool follow_link,
                    const FileIdentity& listed, const FileIdentity& expected) {
  const bool shared = mode == OpenMode::ReadShared;
  OwnedHandle file =
      shared ? OpenOrRaise(file_name, GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, follow_link)
             : OpenOrRaise(file_name, GENERIC_READ | GENERIC_WRITE, 0, follow_link);
  const FileIdentity identity =
      RefuseAllButDiskFiles(file.Get(), file_name, /*needs_writable=*/!shared, follow_link);
  for (const FileIdentity& known : {listed, expected}) {
    if (known != FileIdentity{} && identity != known) {
      RaiseFOpenError(file_name, std::string(SReplacedMeanwhile));
    }
  }
  return {file.Release(), identity};
}

}  // namespace

TFileStream::Opened TFileStream::Open(const std::string& file_name, OpenMode mode,
                                      const FileIdentity& expected) {
  const OpenedFile opened = OpenFile(file_name, mode, /*follow_link=*/true, {}, expected);
  return {opened.handle, opened.identity, false};
}

// Windows opens by path alone; the path is held to the very file that the
// folder's listing named, whatever it leads to now.
TFileStream::Opened TFileStream::Open(const TFolder& /*folder*/, const FolderEntry& entry,
                                      const std::string& file_name, OpenMode mode,
                                      const FileIdentity& expected) {
  const OpenedFile opened =
      OpenFile(file_name, mode, /*follow_link=*/false, entry.identity, expected);
  return {opened.handle, opened.identity, false};
}

std::size_t THandleStream::Read(std::span<std::uint8_t> buffer) {
  DWORD count = 0;
  if (!ReadFile(AsWin32Handle(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                nullptr)) {
    RaiseReadError(name_, LastSysErrorMessage());
  }
  position_ += count;
  return count;
}

void THandleStream::WriteBuffer(std::span<const std::uint8_t> buffer) {
  DWORD count = 0;
  if (!WriteFile(AsWin32Handle(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                 nullptr)) {
    RaiseWriteError(name_, LastSysErrorMessage());
  }
  if (count != buffer.size()) RaiseWriteError(name_, "Short write");
  position_ += count;
}

void THandleStream::SetPosition(std::uint64_t position) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(AsWin32Handle(handle_), distance, nullptr, FILE_BEGIN)) {
    RaiseWriteError(name_, LastSysErrorMessage());
  }
  position_ = position;
}

TFileStream::TFileStream(const std::string& file_name, OpenMode mode, const FileIdentity& expected)
    : TFileStream(file_name, Open(file_name, mode, expected)) {}

TFileStream::TFileStream(const TFolder& folder, const FolderEntry& entry, std::string file_name,
                         OpenMode mode, const FileIdentity& expected)
    : THandleStream(-1, std::move(file_name)) {
  const Opened opened = Open(folder, entry, name_, mode, expected);
  handle_ = opened.handle;
  identity_ = opened.identity;
  exclusive_can_end_ = opened.exclusive_can_end;
}

TFileStream::TFileStream(const std::string& file_name, const Opened& opened)
    : THandleStream(opened.handle, file_name),
      identity_(opened.identity),
      exclusive_can_end_(opened.exclusive_can_end) {}

// Share mode 0 holds for as long as the handle is open.
void TFileStream::WriteBuffer(std::span<const std::uint8_t> buffer) {
  THandleStream::WriteBuffer(buffer);
}

const FileIdentity& TFileStream::Identity() { return *identity_; }

TFileStream::~TFileStream() {
  if (open_) CloseHandle(AsWin32Handle(handle_));
}

void TFileStream::Close() {
  open_ = false;
  if (!CloseHandle(AsWin32Handle(handle_))) RaiseWriteError(name_, LastSysErrorMessage());
}

}  // namespace rtl
