#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "rtl/classes.h"
#include "rtl/folders.h"
#include "rtl/rtlconsts.h"
#include "rtl/sysutils.h"

namespace rtl {

namespace {

int AsDescriptor(NativeHandle handle) { return static_cast<int>(handle); }

std::string SystemReason(int error) { return SysErrorMessage(static_cast<SystemError>(error)); }

// Owns a descriptor until it is handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// O_NONBLOCK: a FIFO or a device must refuse, not hang the run. Through a
// folder's handle a link is refused (O_NOFOLLOW), and said to be one.
Descriptor OpenOrRaise(int folder, const std::string& name, const std::string& file_name,
                       int access, bool follow_link) {
  const int no_follow = follow_link ? 0 : O_NOFOLLOW;
  const int opened =
      openat(folder, name.c_str(), access | no_follow | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened >= 0) return Descriptor(opened);
  if (errno == ELOOP && !follow_link) RaiseFOpenError(file_name, std::string(SLinkNotFollowed));
  RaiseFOpenError(file_name, SystemReason(errno));
}

// Only an ordinary file is read or repaired, and only the one `expected`
// where that is given; for the repair it must also have a write bit.
void RefuseAllButRegularFiles(int fd, const std::string& file_name, bool needs_write_bit,
                              const FileIdentity& expected, std::optional<FileIdentity>& identity) {
  struct stat status {};
  if (fstat(fd, &status) != 0) RaiseFOpenError(file_name, SystemReason(errno));
  if (S_ISDIR(status.st_mode)) RaiseFOpenError(file_name, SystemReason(EISDIR));
  if (!S_ISREG(status.st_mode)) RaiseFOpenError(file_name, "Not a regular file");
  identity = FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino)};
  if (expected != FileIdentity{} && *identity != expected) {
    RaiseFOpenError(file_name, std::string(SReplacedMeanwhile));
  }
  // No write bit at all is a read-only file, for root too: as the read-only
  // attribute stops administrators on Windows.
  if (needs_write_bit && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    RaiseFOpenError(file_name, SystemReason(EACCES));
  }
}

// Once for the process, before the first exclusive open: another open
// breaks a lease by signalling us, and a limit on file sizes signals a
// write past it; neither may end the run. The write then fails with EFBIG,
// to be reported as any failed write.
void IgnoreTheSignalsOfTheHold() {
  [[maybe_unused]] static const bool ignored = [] {
    signal(SIGIO, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    return true;
  }();
}

// A write lease is granted only while no other descriptor is open on the
// file, and holds later opens back until we close, or until the kernel's
// lease-break time has passed (/proc/sys/fs/lease-break-time). Where
// leases are not to be had (not the file's owner, a file system without
// them) that is no refusal: the lock below still keeps out every tool that
// locks. Returns whether one was granted.
bool TakeLeaseOrRaise(int fd, const std::string& file_name) {
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return true;
  if (errno == EAGAIN || errno == EBUSY) RaiseFOpenError(file_name, SystemReason(errno));
  return false;
}

void RefuseIfLockedElsewhere(int fd, const std::string& file_name) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  if (errno == EWOULDBLOCK) RaiseFOpenError(file_name, SystemReason(errno));
}

struct OpenedFile {
  int fd;
  std::optional<FileIdentity> identity;
  bool leased;
};

// With `listed_as_file`, a look need not ask what the file is: its folder's
// listing said, and a link or a FIFO swapped in since cannot be opened
// (O_NOFOLLOW) or read (O_NONBLOCK) as one. On a share that saves a request.
OpenedFile OpenIn(int folder, const std::string& name, const std::string& file_name, OpenMode mode,
                  bool follow_link, const FileIdentity& expected, bool listed_as_file) {
  OpenedFile opened{-1, std::nullopt, false};
  if (mode == OpenMode::ReadShared) {
    Descriptor file = OpenOrRaise(folder, name, file_name, O_RDONLY, follow_link);
    if (!listed_as_file || expected != FileIdentity{}) {
      RefuseAllButRegularFiles(file.Get(), file_name, /*needs_write_bit=*/false, expected,
                               opened.identity);
    }
    opened.fd = file.Release();
    return opened;
  }
  IgnoreTheSignalsOfTheHold();
  Descriptor file = OpenOrRaise(folder, name, file_name, O_RDWR, follow_link);
  RefuseAllButRegularFiles(file.Get(), file_name, /*needs_write_bit=*/true, expected,
                           opened.identity);
  opened.leased = TakeLeaseOrRaise(file.Get(), file_name);
  RefuseIfLockedElsewhere(file.Get(), file_name);
  opened.fd = file.Release();
  return opened;
}

}  // namespace

TFileStream::Opened TFileStream::Open(const std::string& file_name, OpenMode mode,
                                      const FileIdentity& expected) {
  const OpenedFile opened = OpenIn(AT_FDCWD, file_name, file_name, mode, /*follow_link=*/true,
                                   expected, /*listed_as_file=*/false);
  return {opened.fd, opened.identity, opened.leased};
}

TFileStream::Opened TFileStream::Open(const TFolder& folder, const FolderEntry& entry,
                                      const std::string& file_name, OpenMode mode,
                                      const FileIdentity& expected) {
  const OpenedFile opened =
      OpenIn(AsDescriptor(folder.Handle()), entry.name, file_name, mode, /*follow_link=*/false,
             expected, /*listed_as_file=*/entry.kind == EntryKind::kFile);
  return {opened.fd, opened.identity, opened.leased};
}

std::size_t THandleStream::Read(std::span<std::uint8_t> buffer) {
  ssize_t count = 0;
  do {
    count =
        pread(AsDescriptor(handle_), buffer.data(), buffer.size(), static_cast<off_t>(position_));
  } while (count < 0 && errno == EINTR);
  if (count < 0) RaiseReadError(name_, SystemReason(errno));
  position_ += static_cast<std::uint64_t>(count);
  return static_cast<std::size_t>(count);
}

void THandleStream::WriteBuffer(std::span<const std::uint8_t> buffer) {
  ssize_t count = 0;
  do {
    count =
        pwrite(AsDescriptor(handle_), buffer.data(), buffer.size(), static_cast<off_t>(position_));
  } while (count < 0 && errno == EINTR);
  if (count < 0) RaiseWriteError(name_, SystemReason(errno));
  if (static_cast<std::size_t>(count) != buffer.size()) RaiseWriteError(name_, "Short write");
  position_ += buffer.size();
}

// Reads and writes name their offset, so there is nothing to move here.
void THandleStream::SetPosition(std::uint64_t position) { position_ = position; }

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

// A lease that another open has begun to break says so here: the file is
// no longer ours alone, and the open is taken back.
void TFileStream::WriteBuffer(std::span<const std::uint8_t> buffer) {
  if (exclusive_can_end_ && fcntl(AsDescriptor(handle_), F_GETLEASE) != F_WRLCK) {
    RaiseFOpenError(name_, SystemReason(EAGAIN));
  }
  THandleStream::WriteBuffer(buffer);
}

const FileIdentity& TFileStream::Identity() {
  if (!identity_) {
    struct stat status {};
    if (fstat(AsDescriptor(handle_), &status) != 0) RaiseFOpenError(name_, SystemReason(errno));
    identity_ = FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                             static_cast<std::uint64_t>(status.st_ino)};
  }
  return *identity_;
}

TFileStream::~TFileStream() {
  if (open_) close(AsDescriptor(handle_));
}

void TFileStream::Close() {
  open_ = false;
  // Linux releases the descriptor even when close fails; never retry.
  if (close(AsDescriptor(handle_)) != 0) RaiseWriteError(name_, SystemReason(errno));
}

}  // namespace rtl
