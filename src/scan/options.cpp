#include "src/scan/options.h"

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
    "file repaired), 1 if not, 2 for a usage error, 128+N when signal N stopped it.\n"
    "Full documentation: man id3v23scan\n";

Request UsageError(const std::string& complaint) {
  rtl::WriteText(rtl::StandardStream::kError, std::string(kProgram) + ": " + complaint + "\nTry '" +
                                                  std::string(kProgram) +
                                                  " --help' for more information.\n");
  return Request::kUsageError;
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

std::string HelpText() { return std::string(kHelpText); }

std::string VersionText() { return std::string(kProgram) + " (id3v23fix) " ID3V23FIX_VERSION "\n"; }

}  // namespace scan
