// The scanner's work from the paths named to the exit status.
#pragma once

#include "src/scan/options.h"

namespace scan {

// Walks, looks, judges, repairs where asked, lists; returns the exit status.
int ScanAndList(const Options& options);

}  // namespace scan
