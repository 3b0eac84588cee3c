// The scanner's command line.
#pragma once

#include <string>
#include <vector>

#include "src/scan/judge/tag_layout.h"

namespace scan {

// Without -j: enough files in hand at once to hide a network share's round
// trips, once files prove slow to read; one at a time until then.
inline constexpr unsigned kDefaultJobs = 64;
inline constexpr unsigned kMostJobs = 256;

struct Options {
  bool nul_separated_repairable = false;  // -0
  bool recursive = false;                 // -r, --recursive: folders are walked all the same
  bool summary = false;                   // --summary: the counts, wherever standard error goes
  bool fix = false;                       // --fix
  unsigned jobs = 0;                      // -j, --jobs: files in hand at once; 0 without
  EitherTags either = EitherTags::kLeft;  // --either-to-3
  std::vector<std::string> paths;
};

enum class Request { kScan, kHelp, kVersion, kUsageError };

// Reads `arguments` into `options`. A usage error is told on standard
// error, GNU's way.
Request ParseOptions(const std::vector<std::string>& arguments, Options& options);

// --help's text and --version's line.
std::string HelpText();
std::string VersionText();

}  // namespace scan
