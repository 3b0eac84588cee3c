#include "src/scan/options.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/console.h"
#include "rtl/report.h"

namespace scan {

namespace {

constexpr std::string_view kProgram = "id3v23scan";

constexpr std::string_view kHelpText =
    "Usage: id3v23scan [OPTION]... PATH...\n"
    "Tell from each file's ID3v2 tag whether its frames are laid out as one\n"
    "version while its header is labelled another; with --fix, relabel exactly\n"
    "those files in place.\n"
    "\n"
    "  -r          walk folders, in name order; links met on the way are passed over\n"
    "  -0          print only the paths id3v23fix repairs (v2.3 layouts that\n"
    "              start the file), each followed by a NUL byte, for xargs -0\n"
    "      --fix   relabel each mislabelled file: 3 for a v2.3 layout, 4 for v2.4\n"
    "  -j, --jobs=N  have N files in hand at once (1: one after another); without\n"
    "              -j, 64 once files prove slow to read. The listing keeps its order\n"
    "  -h, --help  display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Each file gets a line: verdict, label, layout, path, separated by tabs.\n"
    "A tag kept in an AIFF, AIFF-C, WAV, RF64, BW64, DSF or DSDIFF file has its\n"
    "container named after the layout, as in \"2.3 (AIFF)\".\n"
    "Verdicts: mislabelled, ok, either, unclear, no-tag, unreadable; with --fix\n"
    "also repaired and unrepaired.\n"
    "Exit status: 0 if every file was read (and, with --fix, every mislabelled\n"
    "file repaired), 1 if not, 2 for a usage error, 128+N when signal N stopped it.\n"
    "Full documentation: man id3v23scan\n";

Request UsageError(const std::string& complaint) {
  rtl::WriteText(rtl::StandardStream::kError, std::string(kProgram) + ": " + complaint + "\nTry '" +
                                                  std::string(kProgram) +
                                                  " --help' for more information.\n");
  return Request::kUsageError;
}

std::string BadJobs(std::string_view value) {
  return "invalid number of jobs '" + rtl::EscapeForDisplay(value) + "': from 1 to " +
         std::to_string(kMostJobs);
}

// A number of jobs from 1 to kMostJobs, or nothing.
std::optional<unsigned> JobsFrom(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > kMostJobs) {
    return std::nullopt;
  }
  return jobs;
}

}  // namespace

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
    if (argument == "--jobs" || argument.starts_with("--jobs=")) {
      const bool attached = argument.starts_with("--jobs=");
      if (!attached && i + 1 == arguments.size()) {
        return UsageError("option '--jobs' requires an argument");
      }
      const std::string_view value = attached ? argument.substr(7) : arguments[++i];
      const std::optional<unsigned> jobs = JobsFrom(value);
      if (!jobs) return UsageError(BadJobs(value));
      options.jobs = *jobs;
      continue;
    }
    if (argument == "--help") return Request::kHelp;
    if (argument == "--version") return Request::kVersion;
    if (argument.starts_with("--")) {
      return UsageError("unrecognized option '" + rtl::EscapeForDisplay(argument) + "'");
    }
    if (argument.size() < 2 || argument[0] != '-') break;
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const char letter = argument[at];
      if (letter == 'j') {
        // Its number is the rest of the word ("-j8", "-rj8"), or the next word.
        const bool attached = at + 1 < argument.size();
        if (!attached && i + 1 == arguments.size()) {
          return UsageError("option requires an argument -- 'j'");
        }
        const std::string_view value = attached ? argument.substr(at + 1) : arguments[++i];
        const std::optional<unsigned> jobs = JobsFrom(value);
        if (!jobs) return UsageError(BadJobs(value));
        options.jobs = *jobs;
        break;
      }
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

std::string HelpText() { return std::string(kHelpText); }

std::string VersionText() { return std::string(kProgram) + " (id3v23fix) " ID3V23FIX_VERSION "\n"; }

}  // namespace scan
