// One file's look and, where it is mislabelled, its repair. Each opens the
// file, reads and judges its tag, and closes it before it returns: what is
// found is told only once nothing of the file's is open.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/classes.h"
#include "src/scan/judge/container.h"
#include "src/scan/tag_file.h"
#include "src/scan/walk.h"

namespace scan {

struct Looked {
  FileAnalysis analysis;
  rtl::FileIdentity identity;  // the file looked at, where a repair is to follow
  std::string reason;          // the system's, when it could not be read
};

// Opens the file for reading only, shared with everybody. With
// `for_repair`, also tells which file it was, should it be mislabelled.
Looked Look(const FileToScan& file, bool for_repair, WindowRoom& room);

struct Repair {
  enum class Outcome {
    kRepaired,        // relabelled from `now.label` to `label_after`
    kNoLongerNeeded,  // no longer mislabelled: `now` tells what it is
    kRefused,         // nothing written, for `reason`
  };
  Outcome outcome = Outcome::kRefused;
  FileAnalysis now;  // as judged under the exclusive open
  std::uint8_t label_after = 0;
  std::string reason;
};

// Relabels the file `looked` judged mislabelled (or `either`, where
// `either` asks for those too). It is opened exclusively,
// as id3v23fix opens its own, and must be the very file looked at; its tag
// is read and judged again under that open, and only if it is still
// mislabelled is its label written, one byte, wherever the file keeps the
// tag.
Repair RepairFile(const FileToScan& file, const Looked& looked, EitherTags either,
                  WindowRoom& room);

}  // namespace scan
