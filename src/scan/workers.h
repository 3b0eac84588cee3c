// Files in hand on several threads at once, drawn from many folders, and
// listed in the walk's order all the same: each line as soon as every file
// before it is done.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rtl/interrupts.h"
#include "src/scan/listing.h"
#include "src/scan/tag_file.h"
#include "src/scan/walk.h"

namespace scan {

// What is found of a file; called on any of the threads, each with room of
// its own for the file's windows, never while the listing is written to.
using Examiner = std::function<Finding(const FileToScan& file, WindowRoom& room)>;

struct Pace {
  unsigned jobs;      // files in hand at once, at most
  bool only_if_slow;  // one at a time until files prove slow to read
};

// Walks `paths` on the calling thread while up to `pace.jobs` threads
// examine the files met. With `pace.only_if_slow`, the walk examines each
// file itself, and the threads start only once files take long to read (a
// network share, a cold disk): on a warm local disk they would cost more
// than they save. After an interrupt no file is begun; those in hand are
// finished and listed, each in its place.
void ExamineOnThreads(const std::vector<std::string>& paths, Pace pace, const Examiner& examine,
                      Listing& listing, const rtl::InterruptHold& interrupts);

}  // namespace scan
