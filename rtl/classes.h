// Streams: a stream over an operating-system file handle, and a file
// stream that opens a file by name and owns its handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace rtl {

// A POSIX descriptor or a Win32 HANDLE, whichever the platform has.
using NativeHandle = std::intptr_t;

// Which file an open holds: the volume, and the file on it (device and
// inode; on Windows the volume's serial number and the file's index). Two
// opens with the same identity hold the same file, whatever names led there.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

class TFolder;
struct FolderEntry;

class TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Reads up to buffer.size() bytes at the position and moves past them.
  // Returns how many arrived: fewer only at the end of the data. Raises
  // EReadError when the read fails.
  virtual std::size_t Read(std::span<std::uint8_t> buffer) = 0;

  // Writes the whole buffer at the position and moves past it, or raises
  // EWriteError.
  virtual void WriteBuffer(std::span<const std::uint8_t> buffer) = 0;

  // Raises EWriteError when the position cannot be set.
  virtual void SetPosition(std::uint64_t position) = 0;
};

// Does not own its handle.
class THandleStream : public TStream {
 public:
  // `name` names the stream's file in failure messages.
  THandleStream(NativeHandle handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  std::size_t Read(std::span<std::uint8_t> buffer) override;
  void WriteBuffer(std::span<const std::uint8_t> buffer) override;
  void SetPosition(std::uint64_t position) override;

 protected:
  NativeHandle handle_;
  std::string name_;
  std::uint64_t position_ = 0;
};

enum class OpenMode {
  // An existing, ordinary, writable file, for reading and writing, shared
  // with no other process while it is open. Never created or truncated.
  ReadWriteExclusive,
  // An existing, ordinary file, for reading only, shared with everybody:
  // a reader that never gets in another program's way.
  ReadShared,
};

class TFileStream final : public THandleStream {
 public:
  // Raises EFOpenError, naming `file_name`, when the file cannot be had so;
  // it never waits for a device, a pipe or another program.
  // A link is followed: the path is the user's own. With `expected`, the
  // file must be that one, or EFOpenError is raised before anything else is
  // done with it: no lease, no lock, no read.
  TFileStream(const std::string& file_name, OpenMode mode, const FileIdentity& expected = {});
  // Opens `entry`, met in a walk of `folder`, through the folder's handle
  // and never through a link, so that nothing swapped into the folder since
  // it was listed can lead the open elsewhere. `file_name`, its path
  // through the folder, names it in failure messages.
  TFileStream(const TFolder& folder, const FolderEntry& entry, std::string file_name, OpenMode mode,
              const FileIdentity& expected = {});
  // Closes the file if Close() has not; a failure to close is not told.
  ~TFileStream() override;

  // Writes as THandleStream does, but only while the file is still not
  // shared: where the exclusive open can end before the close (a Linux
  // lease, which another open breaks after a while), a file opened
  // elsewhere meanwhile is not written, and EFOpenError is raised.
  void WriteBuffer(std::span<const std::uint8_t> buffer) override;

  // Closes the file, or raises EWriteError: a failed close can mean that
  // written data did not arrive.
  void Close();

  // Which file this is. Where the open had no need to ask, the system is
  // asked now; EFOpenError when it cannot tell.
  const FileIdentity& Identity();

 private:
  struct Opened {
    NativeHandle handle;
    std::optional<FileIdentity> identity;  // where the open asked
    bool exclusive_can_end;                // see WriteBuffer
  };
  static Opened Open(const std::string& file_name, OpenMode mode, const FileIdentity& expected);
  static Opened Open(const TFolder& folder, const FolderEntry& entry, const std::string& file_name,
                     OpenMode mode, const FileIdentity& expected);
  TFileStream(const std::string& file_name, const Opened& opened);

  std::optional<FileIdentity> identity_;
  bool exclusive_can_end_ = false;
  bool open_ = true;
};

}  // namespace rtl
