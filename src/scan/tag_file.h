// Reading a file's tag through a stream of the run-time's: the header and
// what follows it up to a few KiB at once, then the rest of the tag alone,
// window by window, never the audio beyond.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rtl/classes.h"
#include "src/scan/judge/tag_layout.h"

namespace scan {

// Room for a file's two windows, which a thread keeps for file after file:
// no memory taken, nor cleared, for each.
class WindowRoom {
 public:
  WindowRoom();
  std::span<std::uint8_t> Bytes() { return {bytes_.get(), 2 * kWindowSize}; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
};

// The verdict on the file that `stream` reads. A failed read is raised.
Analysis AnalyseFile(rtl::TStream& stream, WindowRoom& room);

}  // namespace scan
