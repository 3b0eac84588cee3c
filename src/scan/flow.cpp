#include "src/scan/flow.h"

#include <exception>
#include <new>
#include <string>

#include "rtl/console.h"
#include "rtl/interrupts.h"
#include "rtl/report.h"
#include "rtl/sysutils.h"
#include "src/scan/listing.h"
#include "src/scan/look.h"
#include "src/scan/walk.h"

namespace scan {

namespace {

// Each file met on the walk: looked at, judged, repaired where --fix asks
// and it is mislabelled, and listed once it is closed again.
class FileByFile final : public WalkVisitor {
 public:
  FileByFile(const Options& options, Listing& listing, const rtl::InterruptHold& interrupts)
      : options_(options), listing_(listing), interrupts_(interrupts) {}

  void File(const FileToScan& file) override {
    // A file that memory runs short for is one file not read, not the end
    // of the run: the next may well fit.
    try {
      LookAndRepair(file);
    } catch (const std::bad_alloc&) {
      listing_.Unreadable(file.path, rtl::SysErrorMessage(rtl::kOutOfMemory));
    }
  }

  void Unreadable(const std::string& path, std::string_view reason) override {
    listing_.Unreadable(path, reason);
  }

  // Asked between files: the file in hand is always finished, its line too.
  bool Stopped() const override { return interrupts_.Pending() != rtl::Interrupt::kNone; }

 private:
  void LookAndRepair(const FileToScan& file) {
    const Looked looked = Look(file);
    if (!looked.reason.empty()) {
      listing_.Unreadable(file.path, looked.reason);
    } else if (options_.fix && looked.analysis.verdict == Verdict::kMislabelled) {
      List(file, looked, RepairFile(file, looked));
    } else {
      listing_.File(file.path, looked.analysis);
    }
  }

  void List(const FileToScan& file, const Looked& looked, const Repair& repair) {
    switch (repair.outcome) {
      case Repair::Outcome::kRepaired:
        listing_.Repaired(file.path, *repair.now.label, repair.label_after, repair.now.layout);
        break;
      case Repair::Outcome::kNoLongerNeeded:
        listing_.File(file.path, repair.now);
        break;
      case Repair::Outcome::kRefused:
        listing_.Unrepaired(file.path, looked.analysis, repair.reason);
        break;
    }
  }

  const Options& options_;
  Listing& listing_;
  const rtl::InterruptHold& interrupts_;
};

constexpr std::string_view kProgram = "id3v23scan";

}  // namespace

int ScanAndList(const Options& options) {
  Listing listing(options.nul_separated_repairable ? Listing::Form::kRepairablePaths
                                                   : Listing::Form::kLines);
  const rtl::InterruptHold interrupts;
  FileByFile visitor(options, listing, interrupts);
  try {
    for (const std::string& path : options.paths) Walk(path, options.recursive, visitor);
  } catch (const std::exception& failure) {
    // What was found so far is out already, a line a file.
    listing.Finish();
    rtl::WriteText(rtl::StandardStream::kError,
                   std::string(kProgram) + ": " + rtl::EscapeForDisplay(failure.what()) + "\n");
    return 1;
  }
  listing.Finish();
  if (const rtl::Interrupt interrupt = interrupts.Pending(); interrupt != rtl::Interrupt::kNone) {
    rtl::WriteText(rtl::StandardStream::kError,
                   std::string(kProgram) + ": stopped: every file listed was finished\n");
    return rtl::ExitStatusFor(interrupt);
  }
  return listing.AllWell() ? 0 : 1;
}

}  // namespace scan
