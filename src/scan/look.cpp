#include "src/scan/look.h"

#include <optional>
#include <span>

#include "rtl/sysutils.h"
#include "src/scan/tag_file.h"

namespace scan {

namespace {

// The major version: the one byte a repair writes, three bytes into the
// tag, wherever the file keeps it.
constexpr std::uint64_t kLabelOffset = 3;

}  // namespace

Looked Look(const FileToScan& file, bool for_repair, WindowRoom& room) {
  try {
    rtl::TFileStream stream = OpenFile(file, rtl::OpenMode::ReadShared);
    Looked looked{AnalyseFile(stream, room), {}, {}};
    // Any tag a repair may relabel, `either` ones among them where asked.
    if (for_repair && RepairedLabel(looked.analysis.tag, EitherTags::kRelabelledTo3)) {
      looked.identity = stream.Identity();
    }
    return looked;
  } catch (const rtl::EStreamError& failure) {
    return {{}, {}, failure.Reason()};
  }
}

Repair RepairFile(const FileToScan& file, const Looked& looked, EitherTags either,
                  WindowRoom& room) {
  try {
    rtl::TFileStream stream = OpenFile(file, rtl::OpenMode::ReadWriteExclusive, looked.identity);
    const FileAnalysis now = AnalyseFile(stream, room);
    const std::optional<std::uint8_t> label = RepairedLabel(now.tag, either);
    if (!label) return {Repair::Outcome::kNoLongerNeeded, now, 0, {}};
    stream.SetPosition(now.place.offset + kLabelOffset);
    stream.WriteBuffer(std::span(&*label, 1));
    stream.Close();
    return {Repair::Outcome::kRepaired, now, *label, {}};
  } catch (const rtl::EStreamError& failure) {
    return {Repair::Outcome::kRefused, looked.analysis, 0, failure.Reason()};
  }
}

}  // namespace scan
