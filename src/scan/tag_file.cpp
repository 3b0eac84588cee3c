#include "src/scan/tag_file.h"

namespace scan {

namespace {

// The first read takes this much, header and all: most tags without a
// picture fit, and then cost one read; a share serves a few KiB as fast as
// ten bytes.
constexpr std::size_t kFirstRead = 4096;

}  // namespace

WindowRoom::WindowRoom()
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(2 * kWindowSize)) {}

FileAnalysis AnalyseFile(rtl::TStream& stream, WindowRoom& room) {
  return AnalyseFile(
      [&stream](std::uint64_t offset, std::span<std::uint8_t> into) {
        stream.SetPosition(offset);
        std::size_t done = 0;
        while (done < into.size()) {
          const std::size_t count = stream.Read(into.subspan(done));
          if (count == 0) break;  // the file's end
          done += count;
        }
        return done;
      },
      kWindowSize, room.Bytes(), kFirstRead);
}

}  // namespace scan
