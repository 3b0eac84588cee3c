/*
 * Drives a scan from options to exit status. ExamineAll walks each path, either file by file on
 * the calling thread or through ExamineOnThreads, hands every file to an Examiner and every
 * Finding to the Listing. Examine looks at one file, then, as `Repairs` says, lists it, repairs it
 * at once through Repaired, or keeps in the finding what a later RepairNow needs. Running out of
 * memory on one file becomes that file's finding rather than the end of the run. One InterruptHold
 * spans all of ExamineAll, and the listing is finished before any closing message is written.
 */
#include "src/scan/flow.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "rtl/console.h"
#include "rtl/interrupts.h"
#include "rtl/messages.h"
#include "rtl/report.h"
#include "rtl/sysutils.h"
#include "src/scan/program.h"
#include "src/scan/walk.h"

namespace scan {

namespace {

// A finding that is only listed; a non-null `put_off` carries what RepairNow needs later.
Finding Found(const FileAnalysis& analysis, std::shared_ptr<const PutOffRepair> put_off = {}) {
  return {Finding::Kind::kFound, analysis, 0, {}, std::move(put_off)};
}

Finding Unrepaired(const FileAnalysis& analysis, std::string reason) {
  return {Finding::Kind::kUnrepaired, analysis, 0, std::move(reason), {}};
}

// The repair of a file `looked` found mislabelled (or `either`, where
// `either` asks for those too).
Finding Repaired(const FileToScan& file, const Looked& looked, EitherTags either,
                 WindowRoom& room) {
  Repair repair = RepairFile(file, looked, either, room);
  // A repair no longer needed is listed as a plain find of the file as it is now, not as it was
  // looked at; a refusal keeps the look's analysis and gives the reason.
  switch (repair.outcome) {
    case Repair::Outcome::kRepaired:
      return {Finding::Kind::kRepaired, repair.now, repair.label_after, {}, {}};
    case Repair::Outcome::kNoLongerNeeded:
      return Found(repair.now);
    case Repair::Outcome::kRefused:
      break;
  }
  return Unrepaired(looked.analysis, std::move(repair.reason));
}

// One file after another, each listed as soon as it is done: -j 1.
class InOrder final : public WalkVisitor {
 public:
  InOrder(const Examiner& examine, Listing& listing, const rtl::InterruptHold& interrupts)
      : examine_(examine), listing_(listing), interrupts_(interrupts) {}

  // Every file goes through the one `room_`, one file after another.
  void File(FileToScan file) override { listing_.List(file.path, examine_(file, room_)); }

  void Unreadable(const std::string& path, std::string_view reason) override {
    listing_.List(path, Finding::Unreadable(std::string(reason)));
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

// A file that memory runs short for is one file not read, not the end of
// the run: the next may well fit.
Finding Examine(const FileToScan& file, Repairs repairs, EitherTags either, WindowRoom& room) {
  try {
    // The look prepares for a repair whenever one may follow.
    const Looked looked = Look(file, /*for_repair=*/repairs != Repairs::kNone, room);
    if (!looked.reason.empty()) return Finding::Unreadable(looked.reason);
    // A file whose label a repair would not change is only found, whatever `repairs` says.
    if (repairs == Repairs::kNone || !RepairedLabel(looked.analysis.tag, either)) {
      return Found(looked.analysis);
    }
    if (repairs == Repairs::kAtOnce) return Repaired(file, looked, either, room);
    // Here `repairs` is kPutOff; the shared const record lets every copy of the finding point to
    // the same repair.
    return Found(looked.analysis,
                 std::make_shared<const PutOffRepair>(PutOffRepair{file, looked, either}));
  } catch (const std::bad_alloc&) {
    return Finding::Unreadable(rtl::SysErrorMessage(rtl::kOutOfMemory));
  }
}

Finding RepairNow(const PutOffRepair& put_off, WindowRoom& room) {
  try {
    return Repaired(put_off.file, put_off.looked, put_off.either, room);
  } catch (const std::bad_alloc&) {
    // Unlike Examine, the file keeps its earlier analysis and is listed as unrepaired.
    return Unrepaired(put_off.looked.analysis, rtl::SysErrorMessage(rtl::kOutOfMemory));
  }
}

std::string StoppedMessage() {
  return ProgramMessage(rtl::Tr("stopped: every file listed was finished"));
}

int ExamineAll(const Options& options, const Examiner& examine, Listing& listing) {
  const rtl::InterruptHold interrupts;
  try {
    // -j 1 keeps the walk's order on this thread. -j 0 takes the default count, used only if the
    // work proves slow. Any other count is used as given: -j 4 gives Pace{4, false}.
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
                   ProgramMessage(rtl::EscapeForDisplay(failure.what())));
    return 1;
  }
  listing.Finish();
  // A pending interrupt sets the exit status, whatever the listing holds.
  if (const rtl::Interrupt interrupt = interrupts.Pending(); interrupt != rtl::Interrupt::kNone) {
    rtl::WriteText(rtl::StandardStream::kError, StoppedMessage());
    return rtl::ExitStatusFor(interrupt);
  }
  return listing.AllWell() ? 0 : 1;
}

int ScanAndList(const Options& options) {
  Listing listing(
      options.nul_separated_repairable ? Listing::Form::kRepairablePaths : Listing::Form::kLines,
      options.summary);
  // Only --fix or no repair is chosen here, never kPutOff.
  const Repairs repairs = options.fix ? Repairs::kAtOnce : Repairs::kNone;
  // The examiner holds its own copies of both settings.
  const Examiner examine = [repairs, either = options.either](const FileToScan& file,
                                                              WindowRoom& room) {
    return Examine(file, repairs, either, room);
  };
  return ExamineAll(options, examine, listing);
}

}  // namespace scan
