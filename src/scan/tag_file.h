// Reading a file's tag through a stream of the run-time's: the header,
// then the tag alone, window by window, never the audio after it.
#pragma once

#include "rtl/classes.h"
#include "src/scan/judge/tag_layout.h"

namespace scan {

// The verdict on the file that `stream` reads. A failed read is raised.
Analysis AnalyseFile(rtl::TStream& stream);

}  // namespace scan
