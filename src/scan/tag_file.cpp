#include "src/scan/tag_file.h"

namespace scan {

Analysis AnalyseFile(rtl::TStream& stream) {
  TagBytes file(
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
      kWindowSize);
  return AnalyseTag(file);
}

}  // namespace scan
