// id3v23scan [-0] [-r] [--fix] PATH...: tells, for each file, whether its
// ID3v2 tag is laid out as one version but labelled as another; with
// --fix, relabels exactly those files, deciding again under the same
// exclusive open that id3v23fix uses.

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/classes.h"
#include "rtl/console.h"
#include "rtl/folders.h"
#include "rtl/report.h"
#include "rtl/sysutils.h"
#include "src/scan/judge/tag_layout.h"
#include "src/scan/listing.h"
#include "src/scan/tag_file.h"

namespace {

constexpr std::string_view kProgram = "id3v23scan";

constexpr std::string_view kHelpText =
    "Usage: id3v23scan [OPTION]... PATH...\n"
    "Tell from each file's ID3v2 tag whether its frames are laid out as one\n"
    "version while its header is labelled another; with --fix, relabel exactly\n"
    "those files in place.\n"
    "\n"
    "  -r          walk folders, in name order, without following links into them\n"
    "  -0          print only the paths id3v23fix repairs (v2.3 layouts), each\n"
    "              followed by a NUL byte, for xargs -0\n"
    "      --fix   relabel each mislabelled file: 3 for a v2.3 layout, 4 for v2.4\n"
    "  -h, --help  display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Each file gets a line: verdict, label, layout, path, separated by tabs.\n"
    "Verdicts: mislabelled, ok, either, unclear, no-tag, unreadable; with --fix\n"
    "also repaired and unrepaired.\n"
    "Exit status: 0 if every file was read (and, with --fix, every mislabelled\n"
    "file repaired), 1 if not, 2 for a usage error.\n"
    "Full documentation: man id3v23scan\n";

struct Options {
  bool nul_separated_repairable = false;  // -0
  bool recursive = false;                 // -r
  bool fix = false;                       // --fix
  std::vector<std::string> paths;
};

// Relabels `path`, judged mislabelled by a plain scan, after judging it
// again under the exclusive open: nobody can have changed it since.
void Repair(const std::string& path, const scan::Analysis& scanned, scan::Listing& listing) {
  try {
    rtl::TFileStream file(path, rtl::OpenMode::ReadWriteExclusive);
    const scan::Analysis now = scan::AnalyseFile(file);
    const std::optional<std::uint8_t> label = scan::RepairedLabel(now);
    if (!label) {
      listing.File(path, now);  // no longer mislabelled: nothing to write
      return;
    }
    file.SetPosition(3);  // the major version, the one byte the repair changes
    file.WriteBuffer(std::span(&*label, 1));
    file.Close();
    listing.Repaired(path, *now.label, *label, now.layout);
  } catch (const rtl::EStreamError& failure) {
    listing.Unrepaired(path, scanned, failure.Reason());
  }
}

// A file that could be read is listed by what was found; one that could
// not be opened or read, with the system's reason.
void ScanFile(const std::string& path, const Options& options, scan::Listing& listing) {
  scan::Analysis found;
  try {
    // Closed before any repair: the exclusive open refuses a file open elsewhere, here too.
    rtl::TFileStream file(path, rtl::OpenMode::ReadShared);
    found = scan::AnalyseFile(file);
  } catch (const rtl::EStreamError& failure) {
    listing.Unreadable(path, failure.Reason());
    return;
  }
  if (options.fix && found.verdict == scan::Verdict::kMislabelled) {
    Repair(path, found, listing);
  } else {
    listing.File(path, found);
  }
}

// A file that memory runs short for is one file not read, not the end of
// the run: the next may well fit.
void ScanFileWithinMemory(const std::string& path, const Options& options, scan::Listing& listing) {
  try {
    ScanFile(path, options, listing);
  } catch (const std::bad_alloc&) {
    listing.Unreadable(path, rtl::SysErrorMessage(rtl::kOutOfMemory));
  }
}

// Walks `folder` in name order. Links are not followed into folders; a
// link to a file is scanned. FIFOs, sockets and devices are passed over.
void ScanFolder(const std::string& folder, const Options& options, scan::Listing& listing) {
  rtl::FolderListing found = rtl::ListFolder(folder);
  if (!found.reason.empty()) {
    listing.Unreadable(folder, found.reason);
    return;
  }
  std::sort(found.entries.begin(), found.entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const rtl::FolderEntry& entry : found.entries) {
    const std::string path = rtl::JoinPath(folder, entry.name);
    if (!entry.reason.empty()) {
      listing.Unreadable(path, entry.reason);
    } else if (entry.kind == rtl::EntryKind::kFolder) {
      ScanFolder(path, options, listing);
    } else if (entry.kind == rtl::EntryKind::kFile) {
      ScanFileWithinMemory(path, options, listing);
    }
  }
}

void ScanPath(const std::string& path, const Options& options, scan::Listing& listing) {
  if (options.recursive && rtl::IsFolder(path)) {
    ScanFolder(path, options, listing);
  } else {
    ScanFileWithinMemory(path, options, listing);
  }
}

enum class Request { kScan, kHelp, kVersion, kUsageError };

Request UsageError(const std::string& complaint) {
  rtl::WriteText(rtl::StandardStream::kError, std::string(kProgram) + ": " + complaint + "\nTry '" +
                                                  std::string(kProgram) +
                                                  " --help' for more information.\n");
  return Request::kUsageError;
}

// Options come first, short ones alone or together ("-0r"); "--" ends them.
Request ParseOptions(const std::vector<std::string>& arguments, Options& options) {
  std::size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument == "--fix") {
      options.fix = true;
      continue;
    }
    if (argument == "--help") return Request::kHelp;
    if (argument == "--version") return Request::kVersion;
    if (argument.starts_with("--")) {
      return UsageError("unrecognized option '" + rtl::EscapeForDisplay(argument) + "'");
    }
    if (argument.size() < 2 || argument[0] != '-') break;
    for (const char letter : argument.substr(1)) {
      if (letter == '0') {
        options.nul_separated_repairable = true;
      } else if (letter == 'r') {
        options.recursive = true;
      } else if (letter == 'h') {
        return Request::kHelp;
      } else {
        return UsageError("invalid option -- '" + rtl::EscapeForDisplay({&letter, 1}) + "'");
      }
    }
  }
  options.paths.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  if (options.fix && options.nul_separated_repairable) {
    return UsageError("-0 lists what id3v23fix would repair; --fix repairs it: choose one");
  }
  if (options.paths.empty()) return UsageError("missing path");
  return Request::kScan;
}

}  // namespace

int ConsoleMain(const std::vector<std::string>& arguments) {
  Options options;
  switch (ParseOptions(arguments, options)) {
    case Request::kUsageError:
      return 2;
    case Request::kHelp:
      return rtl::WriteText(rtl::StandardStream::kOutput, kHelpText) ? 0 : 1;
    case Request::kVersion:
      return rtl::WriteText(rtl::StandardStream::kOutput,
                            std::string(kProgram) + " (id3v23fix) " ID3V23FIX_VERSION "\n")
                 ? 0
                 : 1;
    case Request::kScan:
      break;
  }
  scan::Listing listing(options.nul_separated_repairable ? scan::Listing::Form::kRepairablePaths
                                                         : scan::Listing::Form::kLines);
  try {
    for (const std::string& path : options.paths) ScanPath(path, options, listing);
  } catch (const std::exception& failure) {
    // What was found so far is out already, a line a file.
    listing.Finish();
    rtl::WriteText(rtl::StandardStream::kError,
                   std::string(kProgram) + ": " + rtl::EscapeForDisplay(failure.what()) + "\n");
    return 1;
  }
  listing.Finish();
  return listing.AllWell() ? 0 : 1;
}
