// The scanner's command line.
#pragma once

#include <string>
#include <vector>

namespace scan {

struct Options {
  bool nul_separated_repairable = false;  // -0
  bool recursive = false;                 // -r
  bool fix = false;                       // --fix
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
