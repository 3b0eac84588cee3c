// A file's bytes, read on demand through windows of bounded size: no tag,
// whatever size its header claims, is ever held whole or copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace scan {

class TagBytes {
 public:
  // Fills `into` with the file's bytes from `offset` on and returns how many
  // it put there: fewer only at the file's end. A failure is raised.
  using Fetch = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

  // The tag walks read two places of a file at once, so there are two
  // windows; each holds `window_size` bytes at most.
  TagBytes(Fetch fetch, std::size_t window_size);

  // The same in `storage`, room for both windows, which the caller keeps
  // for file after file: nothing is allocated or cleared per file. The
  // first read, from the file's start, takes `first_read` bytes at least,
  // so that the header and a small tag cost one read.
  TagBytes(Fetch fetch, std::size_t window_size, std::span<std::uint8_t> storage,
           std::size_t first_read);

  // Up to `size` bytes from `offset`, fewer only at the file's end; valid
  // until the next call. `size` is at most WindowSize().
  std::span<const std::uint8_t> At(std::uint64_t offset, std::size_t size);

  // The bytes from `offset` on that a window holds already; only where no
  // window holds `offset` is one read afresh from there. At least one byte,
  // unless the file ends at `offset`; valid until the next call. A walk that
  // steps through the tag so costs a read per window, not per step.
  std::span<const std::uint8_t> From(std::uint64_t offset);

  // Nothing at or past `end` is worth reading: a window is filled only
  // as far as that, so that a small tag costs one read and the audio none.
  // Until it is said, a window holds exactly what was asked for (the first
  // read at least `first_read`).
  void ReadNoFurtherThan(std::uint64_t end) { end_ = end; }

  std::size_t WindowSize() const { return window_size_; }

 private:
  struct Window {
    std::span<std::uint8_t> bytes;  // window_size_ of room
    std::uint64_t start = 0;
    std::size_t filled = 0;
    bool at_file_end = false;  // filled short: nothing lies past it
    std::uint64_t last_use = 0;
  };

  std::span<const std::uint8_t> Within(Window& window, std::uint64_t offset, std::size_t size);
  // The window used longest ago, filled afresh from `offset` with `size`
  // bytes at least, or as many as are worth reading up to a window's size.
  Window& Refill(std::uint64_t offset, std::size_t size);

  Fetch fetch_;
  std::size_t window_size_;
  std::size_t first_read_ = 0;
  std::unique_ptr<std::uint8_t[]> owned_;  // where the caller gave no storage
  std::array<Window, 2> windows_;
  std::uint64_t end_ = 0;
  std::uint64_t uses_ = 0;
};

// Bytes already in memory, as a file's.
TagBytes::Fetch FetchFromMemory(std::span<const std::uint8_t> data);

// Bytes already in memory, read through windows of `window_size`.
TagBytes BytesInMemory(std::span<const std::uint8_t> data, std::size_t window_size);

}  // namespace scan
