#include "src/scan/flow.h"

#include <exception>
#include <new>
#include <string>

#include "rtl/console.h"
#include "rtl/interrupts.h"
#include "rtl/messages.h"
#include "rtl/report.h"
#include "rtl/sysutils.h"
#include "src/scan/listing.h"
#include "src/scan/look.h"
#include "src/scan/walk.h"
#include "src/scan/workers.h"

namespace scan {

namespace {

constexpr std::string_view kProgram = "id3v23scan";

// One file: looked at and its tag judged, then repaired where --fix asks
// and it is mislabelled (or `either`, with --either-to-3). What is found is
// told once the file is closed.
Finding Examine(const FileToScan& file, bool fix, EitherTags either, WindowRoom& room) {
  // A file that memory runs short for is one file not read, not the end of
  // the run: the next may well fit.
  try {
    const Looked looked = Look(file, fix, room);
    if (!looked.reason.empty()) return {Finding::Kind::kUnreadable, {}, 0, looked.reason};
    if (!fix || !RepairedLabel(looked.analysis.tag, either)) {
      return {Finding::Kind::kFound, looked.analysis, 0, {}};
    }
    Repair repair = RepairFile(file, looked, either, room);
    switch (repair.outcome) {
      case Repair::Outcome::kRepaired:
        return {Finding::Kind::kRepaired, repair.now, repair.label_after, {}};
      case Repair::Outcome::kNoLongerNeeded:
        return {Finding::Kind::kFound, repair.now, 0, {}};
      case Repair::Outcome::kRefused:
        break;
    }
    return {Finding::Kind::kUnrepaired, looked.analysis, 0, std::move(repair.reason)};
  } catch (const std::bad_alloc&) {
    return {Finding::Kind::kUnreadable, {}, 0, rtl::SysErrorMessage(rtl::kOutOfMemory)};
  }
}

// One file after another, each listed as soon as it is done: -j 1.
class InOrder final : public WalkVisitor {
 public:
  InOrder(const Examiner& examine, Listing& listing, const rtl::InterruptHold& interrupts)
      : examine_(examine), listing_(listing), interrupts_(interrupts) {}

  void File(FileToScan file) override { listing_.List(file.path, examine_(file, room_)); }

  void Unreadable(const std::string& path, std::string_view reason) override {
    listing_.Unreadable(path, reason);
  }

  // Asked between files: the file in hand is always finished, its line too.
  bool Stopped() const override { return interrupts_.Pending() != rtl::Interrupt::kNone; }

 private:
  const Examiner& examine_;
  Listing& listing_;
  const rtl::InterruptHold& interrupts_;
  WindowRoom room_;
};

void ExamineInOrder(const Options& options, const Examiner& examine, Listing& listing,
                    const rtl::InterruptHold& interrupts) {
  InOrder visitor(examine, listing, interrupts);
  for (const std::string& path : options.paths) Walk(path, visitor);
}

}  // namespace

int ScanAndList(const Options& options) {
  Listing listing(
      options.nul_separated_repairable ? Listing::Form::kRepairablePaths : Listing::Form::kLines,
      options.summary);
  const rtl::InterruptHold interrupts;
  const Examiner examine = [fix = options.fix, either = options.either](const FileToScan& file,
                                                                        WindowRoom& room) {
    return Examine(file, fix, either, room);
  };
  try {
    if (options.jobs == 1) {
      ExamineInOrder(options, examine, listing, interrupts);
    } else {
      const Pace pace = options.jobs == 0 ? Pace{kDefaultJobs, /*only_if_slow=*/true}
                                          : Pace{options.jobs, /*only_if_slow=*/false};
      ExamineOnThreads(options.paths, pace, examine, listing, interrupts);
    }
  } catch (const std::exception& failure) {
    // What was found so far is out already, a line a file.
    listing.Finish();
    rtl::WriteText(rtl::StandardStream::kError,
                   std::string(kProgram) + ": " + rtl::EscapeForDisplay(failure.what()) + "\n");
    return 1;
  }
  listing.Finish();
  if (const rtl::Interrupt interrupt = interrupts.Pending(); interrupt != rtl::Interrupt::kNone) {
    rtl::WriteText(
        rtl::StandardStream::kError,
        std::string(kProgram) + ": " + rtl::Tr("stopped: every file listed was finished") + "\n");
    return rtl::ExitStatusFor(interrupt);
  }
  return listing.AllWell() ? 0 : 1;
}

}  // namespace scan
