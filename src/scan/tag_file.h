// Reading a file's tag through a stream of the run-time's: the header and
// what follows it up to a few KiB at once, then the rest of the tag alone,
// window by window, never the audio beyond; in a container, its chunk
// headers on the way to the tag, and the tag's first few KiB at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "rtl/classes.h"
#include "src/scan/judge/container.h"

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

// The verdict on the file that `stream` reads, and where its tag is. A
// failed read is raised.
FileAnalysis AnalyseFile(rtl::TStream& stream, WindowRoom& room);

}  // namespace scan
