// The scanner's work from the paths named to the exit status.
#pragma once

#include <string>

#include "src/scan/listing.h"
#include "src/scan/look.h"
#include "src/scan/options.h"
#include "src/scan/workers.h"

namespace scan {

// Walks, looks, judges, repairs where asked, lists; returns the exit status.
int ScanAndList(const Options& options);

// What becomes of a file met on the walk that a repair would relabel:
// mislabelled, or `either` where --either-to-3 asks for those too.
enum class Repairs {
  kNone,    // it is listed, and left
  kAtOnce,  // it is repaired right after the look (--fix)
  kPutOff,  // its repair is kept in the finding, for once the user says yes
};

// What a put-off repair needs, kept from the look: the file as met (its
// folder held open meanwhile), which file it was, and what to relabel.
struct PutOffRepair {
  FileToScan file;
  Looked looked;
  EitherTags either;
};

// One file: looked at and its tag judged; one a repair would relabel
// (`either` tells whether an either tag is one) then as `repairs` says.
// What is found is told once the file is closed again.
Finding Examine(const FileToScan& file, Repairs repairs, EitherTags either, WindowRoom& room);

// The repair that was put off, made now, exactly as --fix makes it right
// after the look: what is found then.
Finding RepairNow(const PutOffRepair& put_off, WindowRoom& room);

// What an interrupt leaves told, once the files in hand are finished.
std::string StoppedMessage();

// Walks every path `options` names, each file examined by `examine` and
// told to `listing` in the walk's order, up to the end or an interrupt;
// then finishes the listing and says why the run stopped, if it did.
// Returns the exit status.
int ExamineAll(const Options& options, const Examiner& examine, Listing& listing);

}  // namespace scan
