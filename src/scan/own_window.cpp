#include "src/scan/own_window.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/console.h"
#include "rtl/desktop.h"
#include "rtl/interrupts.h"
#include "rtl/messages.h"
#include "rtl/report.h"
#include "rtl/sysutils.h"
#include "src/scan/flow.h"
#include "src/scan/listing.h"
#include "src/scan/options.h"
#include "src/scan/program.h"

namespace scan {

namespace {

// The exit statuses from 128 up tell an interrupt (Ctrl+C, the window
// closed): the user is gone, and nothing more is asked.
constexpr int kFirstInterruptStatus = 128;

void Say(std::string_view text) { rtl::WriteText(rtl::StandardStream::kOutput, text); }

std::string Count(std::size_t count) { return std::to_string(count); }

// y or yes, in either case, or the y a Japanese keyboard types with its
// input method on (full width).
bool IsYes(std::string_view answer) {
  while (!answer.empty() && answer.front() == ' ') answer.remove_prefix(1);
  while (!answer.empty() && answer.back() == ' ') answer.remove_suffix(1);
  std::string lower(answer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower == "y" || lower == "yes" || answer == "\xEF\xBD\x99" || answer == "\xEF\xBC\xB9";
}

// Each file whose repair was put off (the mislabelled ones, and with
// --either-to-3 those that read the same both ways), a line each, as the
// listing has it.
std::size_t ShowThoseToRepair(const std::vector<Listing::KeptFile>& files) {
  std::string lines;
  std::size_t count = 0;
  for (const auto& [path, finding] : files) {
    if (finding.put_off == nullptr) continue;
    AppendLine(lines, path, finding);
    ++count;
  }
  Say(lines);
  return count;
}

// Each file to repair repaired, as --fix repairs it, and told at once:
// repaired, or unrepaired and why. Returns the exit status.
int RepairAll(std::vector<Listing::KeptFile>& files) {
  const rtl::InterruptHold interrupts;
  WindowRoom room;
  std::size_t repaired = 0;
  std::size_t refused = 0;
  for (auto& [path, finding] : files) {
    if (finding.put_off == nullptr) continue;
    if (interrupts.Pending() != rtl::Interrupt::kNone) break;
    // Its folder is let go with it, once the file is done.
    const std::shared_ptr<const PutOffRepair> put_off = std::move(finding.put_off);
    finding = RepairNow(*put_off, room);
    std::string line;
    AppendLine(line, path, finding);
    Say(line);
    if (finding.kind == Finding::Kind::kRepaired) ++repaired;
    if (finding.kind == Finding::Kind::kUnrepaired) ++refused;
  }
  if (repaired > 0) {
    Say(rtl::FormatText(rtl::TrN("%s file repaired.\n", "%s files repaired.\n", repaired),
                        {Count(repaired)}));
  }
  if (refused > 0) {
    Say(rtl::FormatText(
        rtl::TrN("%s file could not be repaired, for the reason on its line.\n",
                 "%s files could not be repaired, for the reasons on their lines.\n", refused),
        {Count(refused)}));
  }
  if (const rtl::Interrupt interrupt = interrupts.Pending(); interrupt != rtl::Interrupt::kNone) {
    Say(StoppedMessage());
    return rtl::ExitStatusFor(interrupt);
  }
  return refused > 0 ? 1 : 0;
}

// Nothing is written unless the user says yes. Returns the exit status of
// what follows the scan.
int AskAndRepair(std::vector<Listing::KeptFile>& files, const std::string& counts) {
  const std::size_t to_repair = ShowThoseToRepair(files);
  Say(counts + "\n");
  if (to_repair == 0) {
    Say(rtl::Tr("No file is mislabelled: there is nothing to repair.\n"));
    return 0;
  }
  Say(std::string("\n") +
      rtl::Tr("A repair relabels each file's tag with the version it is laid out as,\n"
              "and changes nothing else.\n"));
  const std::optional<std::string> answer = rtl::Ask(rtl::FormatText(
      rtl::TrN("Repair this file? [y/N] ", "Repair these %s files? [y/N] ", to_repair),
      {Count(to_repair)}));
  if (!answer || !IsYes(*answer)) {
    Say(rtl::Tr("Nothing was written.\n"));
    return 0;
  }
  return RepairAll(files);
}

// The whole listing, as the files stand now, in the usual four fields.
void SaveTheLog(const std::vector<Listing::KeptFile>& files) {
  std::string text;
  for (const auto& [path, finding] : files) AppendLine(text, path, finding);
  const rtl::SavedLog log = rtl::SaveLog(kProgram, text);
  Say("\n");
  if (log.reason.empty()) {
    Say(rtl::FormatText(rtl::Tr("The whole listing is saved in %s\n"),
                        {rtl::EscapeForDisplay(log.path)}));
  } else {
    Say(rtl::FormatText(rtl::Tr("The listing could not be saved: %s\n"),
                        {rtl::EscapeForDisplay(log.reason)}));
  }
}

// The scan, the question, the repair and the log. Returns the exit status.
int ScanAskAndRepair(const Options& options) {
  Listing listing(Listing::Form::kKept, /*summary=*/false);
  const Examiner examine = [either = options.either](const FileToScan& file, WindowRoom& room) {
    return Examine(file, Repairs::kPutOff, either, room);
  };
  int status = ExamineAll(options, examine, listing);
  std::vector<Listing::KeptFile>& files = listing.Kept();
  if (status < kFirstInterruptStatus)
    status = std::max(status, AskAndRepair(files, listing.Counts()));
  SaveTheLog(files);
  return status;
}

// What the window is for: the paths dropped on the program, or the folder
// the user picks. Returns the exit status.
int Run(const std::vector<std::string>& arguments) {
  Options options;
  if (arguments.empty()) {
    const std::optional<std::string> folder =
        rtl::ChooseFolder(rtl::Tr("Choose the folder to check"));
    if (!folder) {
      Say(rtl::Tr("No folder was chosen: nothing was done.\n"));
      return 0;
    }
    options.paths.push_back(*folder);
  } else {
    switch (ParseOptions(arguments, options)) {
      case Request::kUsageError:
        return 2;
      case Request::kHelp:
        Say(HelpText());
        return 0;
      case Request::kVersion:
        Say(VersionText());
        return 0;
      case Request::kScan:
        break;
    }
  }
  return ScanAskAndRepair(options);
}

}  // namespace

int ScanInOwnWindow(const std::vector<std::string>& arguments) {
  const int status = Run(arguments);
  if (status < kFirstInterruptStatus) {
    rtl::WaitForKey(std::string("\n") + rtl::Tr("Press any key to close this window."));
  }
  return status;
}

}  // namespace scan
