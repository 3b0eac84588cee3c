/*
 * Serves reads of a file through two fixed-size windows, filled by a caller-supplied fetch. At and
 * From first look for a window that already covers the offset. Failing that, Refill reuses the
 * window used longest ago, judged by a shared use counter. It fills that window as far as the end
 * set by ReadNoFurtherThan makes worth reading. A short fetch marks a window as reaching the
 * file's end, so later requests there are answered short without another read.
 */
#include "src/scan/judge/tag_bytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace scan {

TagBytes::TagBytes(Fetch fetch, std::size_t window_size)
    : fetch_(std::move(fetch)),
      window_size_(window_size),
      owned_(std::make_unique_for_overwrite<std::uint8_t[]>(2 * window_size)) {
  windows_[0].bytes = {owned_.get(), window_size};
  windows_[1].bytes = {owned_.get() + window_size, window_size};
}

TagBytes::TagBytes(Fetch fetch, std::size_t window_size, std::span<std::uint8_t> storage,
                   std::size_t first_read)
    : fetch_(std::move(fetch)), window_size_(window_size), first_read_(first_read) {
  windows_[0].bytes = storage.first(window_size);
  windows_[1].bytes = storage.subspan(window_size, window_size);
}

// Callers pass only an offset inside a window's held bytes or right at their end, so skip never
// exceeds filled and the span may come out empty.
std::span<const std::uint8_t> TagBytes::Within(Window& window, std::uint64_t offset,
                                               std::size_t size) {
  window.last_use = ++uses_;
  const std::size_t skip = static_cast<std::size_t>(offset - window.start);
  return std::span<const std::uint8_t>(window.bytes)
      .subspan(skip, std::min(size, window.filled - skip));
}

std::span<const std::uint8_t> TagBytes::At(std::uint64_t offset, std::size_t size) {
  size = std::min(size, window_size_);
  for (Window& window : windows_) {
    if (offset < window.start || offset - window.start > window.filled) continue;
    const std::uint64_t held_end = window.start + window.filled;
    // A window holding only part of the request still answers when nothing lies past it; a fresh
    // fetch would come up just as short.
    if (offset + size <= held_end || window.at_file_end) return Within(window, offset, size);
  }
  return Within(Refill(offset, size), offset, size);
}

std::span<const std::uint8_t> TagBytes::From(std::uint64_t offset) {
  for (Window& window : windows_) {
    if (offset < window.start) continue;
    const std::uint64_t skip = offset - window.start;
    // Right at a window's filled end, only a window that reached the file's end may answer, and
    // then with no bytes.
    if (skip < window.filled || (skip == window.filled && window.at_file_end)) {
      return Within(window, offset, window.filled - static_cast<std::size_t>(skip));
    }
  }
  Window& refilled = Refill(offset, 1);
  return Within(refilled, offset, refilled.filled);
}

TagBytes::Window& TagBytes::Refill(std::uint64_t offset, std::size_t size) {
  // Ties go to the first window.
  Window& refill = windows_[0].last_use <= windows_[1].last_use ? windows_[0] : windows_[1];
  // E.g. window 4096, end 1000, offset 10, size 1: worth is 990, so 990 bytes are fetched at once.
  // With no end set, only offset 0 reads first_read_ bytes; elsewhere exactly size.
  const std::uint64_t worth = end_ > offset ? end_ - offset : offset == 0 ? first_read_ : 0;
  const std::size_t wanted = std::min(
      window_size_,
      std::max(size, static_cast<std::size_t>(std::min<std::uint64_t>(window_size_, worth))));
  refill.start = offset;
  refill.filled = 0;  // should the fetch fail
  refill.filled = fetch_(offset, refill.bytes.first(wanted));
  refill.at_file_end = refill.filled < wanted;
  return refill;
}

TagBytes::Fetch FetchFromMemory(std::span<const std::uint8_t> data) {
  // The lambda holds a span, not the bytes: data must outlive the returned Fetch.
  return [data](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
    if (offset >= data.size()) return 0;
    const std::size_t count = std::min(into.size(), data.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), data.data() + offset, count);
    return count;
  };
}

TagBytes BytesInMemory(std::span<const std::uint8_t> data, std::size_t window_size) {
  return TagBytes(FetchFromMemory(data), window_size);
}

}  // namespace scan
