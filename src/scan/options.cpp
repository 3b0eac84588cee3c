/*
 * Turns the command line into Options and a Request. ParseOptions takes the words one at a time
 * through Words and sends each word beginning with "--" to TakeLong and each other dash word to
 * TakeShort. Both of these send -j and --jobs to TakeJobs, which may take the next word as the
 * value. A helper returns a Request only when reading must end (help, version or a usage error),
 * and ParseOptions returns it at once. Once every word is read, the combinations of options and
 * the presence of a path are checked. HelpText and VersionText build the texts for --help and
 * --version.
 */
#include "src/scan/options.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "rtl/console.h"
#include "rtl/messages.h"
#include "rtl/report.h"
#include "rtl/sysutils.h"
#include "src/scan/program.h"

namespace scan {

namespace {

// Writes the complaint behind the program's name, then a line pointing to --help, to standard
// error. Every usage error in this file returns through here, so a caller only has to return the
// result.
Request UsageError(std::string_view complaint) {
  const std::string hint =
      rtl::FormatText(rtl::Tr("Try '%s --help' for more information."), {kProgram});
  rtl::WriteText(rtl::StandardStream::kError, ProgramMessage(complaint) + hint + "\n");
  return Request::kUsageError;
}

// --jobs with its value in the same word.
constexpr std::string_view kJobsIs = "--jobs=";

// A complaint about what the user wrote: `text`, with `value` shown for its %s.
std::string About(const char* text, std::string_view value) {
  // The value is escaped before it is put in, since it is whatever the user typed.
  return rtl::FormatText(text, {rtl::EscapeForDisplay(value)});
}

std::string BadJobs(std::string_view value) {
  // The upper bound comes from kMostJobs itself, so the message follows any change to that limit.
  return rtl::FormatText(rtl::Tr("invalid number of jobs '%s': from 1 to %s"),
                         {rtl::EscapeForDisplay(value), std::to_string(kMostJobs)});
}

// A number of jobs from 1 to kMostJobs, or nothing.
std::optional<unsigned> JobsFrom(std::string_view text) {
  unsigned jobs = 0;
  // std::from_chars takes no spaces or plus sign, and no minus sign for an unsigned type, so " 8",
  // "+8", "-1" and "" all fail here. A value too large for unsigned sets an error instead of
  // wrapping.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // The end check refuses trailing characters, as in "8x", and the range check refuses 0. For
  // example, "300" parses but is over kMostJobs (256) and is refused.
  if (error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > kMostJobs) {
    return std::nullopt;
  }
  return jobs;
}

// The words of the command line, read one at a time; an option's value is
// the rest of its word or the next word.
class Words {
 public:
  // Only a reference is kept, so `arguments` must outlive the Words.
  explicit Words(const std::vector<std::string>& arguments) : arguments_(arguments) {}
  bool Left() const { return next_ < arguments_.size(); }
  // Take has no bounds check: callers ask Left first.
  std::string_view Take() { return arguments_[next_++]; }

 private:
  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
};

// The number of jobs that `attached` gives ("--jobs=8", "-j8"), or the next
// word; a usage error when there is none, or it is no number of jobs.
std::optional<Request> TakeJobs(std::optional<std::string_view> attached, Words& words,
                                std::string_view missing, Options& options) {
  // The value is missing only when nothing was attached and no word is left, as with "--jobs" as
  // the last word.
  if (!attached && !words.Left()) return UsageError(missing);
  // The next word is taken whatever it is. So "-j -r" complains that "-r" is no number of jobs and
  // does not read -r as an option.
  const std::string_view value = attached ? *attached : words.Take();
  const std::optional<unsigned> jobs = JobsFrom(value);
  if (!jobs) return UsageError(BadJobs(value));
  options.jobs = *jobs;
  return std::nullopt;
}

// A long option ("--fix", "--jobs=8"); a request where it ends the reading.
std::optional<Request> TakeLong(std::string_view argument, Words& words, Options& options) {
  if (argument == "--fix") {
    options.fix = true;
  } else if (argument == "--either-to-3") {
    options.either = EitherTags::kRelabelledTo3;
  } else if (argument == "--recursive") {
    options.recursive = true;
  } else if (argument == "--summary") {
    options.summary = true;
  } else if (argument == "--jobs" || argument.starts_with(kJobsIs)) {
    // "--jobs=8" attaches "8". "--jobs=" attaches an empty value, which JobsFrom refuses as
    // invalid. Plain "--jobs" attaches nothing, so the value comes from the next word.
    const std::optional<std::string_view> attached =
        argument.starts_with(kJobsIs) ? std::optional(argument.substr(kJobsIs.size()))
                                      : std::nullopt;
    return TakeJobs(attached, words, About(rtl::Tr("option '%s' requires an argument"), "--jobs"),
                    options);
  } else if (argument == "--help") {
    return Request::kHelp;
  } else if (argument == "--version") {
    return Request::kVersion;
  } else {
    // Long options must match in full. A prefix such as "--rec", or "--jobs8" without its "=",
    // lands here.
    return UsageError(About(rtl::Tr("unrecognized option '%s'"), argument));
  }
  // An option that only sets a flag lets the reading go on.
  return std::nullopt;
}

// Short options, alone or together ("-0r", "-rj8").
std::optional<Request> TakeShort(std::string_view argument, Words& words, Options& options) {
  // Starts at 1 to skip the leading dash.
  for (std::size_t at = 1; at < argument.size(); ++at) {
    const char letter = argument[at];
    // j takes the rest of the word as its value, so it ends the word. "-rj8" sets recursive and
    // then 8 jobs, while "-j8r" reads "8r" and fails.
    if (letter == 'j') {
      const std::optional<std::string_view> attached =
          at + 1 < argument.size() ? std::optional(argument.substr(at + 1)) : std::nullopt;
      return TakeJobs(attached, words, About(rtl::Tr("option requires an argument -- '%s'"), "j"),
                      options);
    }
    if (letter == '0') {
      options.nul_separated_repairable = true;
    } else if (letter == 'r') {
      options.recursive = true;
    } else if (letter == 'h') {
      return Request::kHelp;
    } else {
      // The string_view covers the one offending character.
      return UsageError(About(rtl::Tr("invalid option -- '%s'"), {&letter, 1}));
    }
  }
  return std::nullopt;
}

}  // namespace

// Options and paths in any order, as GNU's tools take them; "--" ends the
// options, and every word after it is a path ("-" alone is one too).
Request ParseOptions(const std::vector<std::string>& arguments, Options& options) {
  Words words(arguments);
  bool options_ended = false;
  while (words.Left()) {
    const std::string_view argument = words.Take();
    std::optional<Request> ended;
    // A platform help switch is honoured anywhere before "--", ahead of every other reading.
    if (!options_ended && rtl::IsPlatformHelpSwitch(argument)) return Request::kHelp;
    // After "--", every word is a path, even another "--" or a dash word. Before it, "-" alone and
    // any word without a leading dash are paths too.
    if (options_ended || argument == "-" || !argument.starts_with("-")) {
      options.paths.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument.starts_with("--")) {
      ended = TakeLong(argument, words, options);
    } else {
      ended = TakeShort(argument, words, options);
    }
    if (ended) return *ended;
  }
  // These checks run after all the words are read, so the order of the options never matters. Help
  // and version have already returned by now, so they need no path.
  if (options.fix && options.nul_separated_repairable) {
    return UsageError(
        rtl::Tr("-0 lists what id3v23fix would repair; --fix repairs it: choose one"));
  }
  if (options.either == EitherTags::kRelabelledTo3 && !options.fix) {
    return UsageError(rtl::Tr("--either-to-3 tells --fix what to relabel: use it with --fix"));
  }
  // An empty path list is refused only here, after the options, so "id3v23scan --help" needs no
  // path.
  if (options.paths.empty()) return UsageError(rtl::Tr("missing path"));
  return Request::kScan;
}

// In parts, so that a change to one leaves the others' translations be.
std::string HelpText() {
  return std::string(
             rtl::Tr("Usage: id3v23scan [OPTION]... PATH...\n"
                     "Tell from each file's ID3v2 tag whether its frames are laid out as one\n"
                     "version while its header is labelled another; with --fix, relabel exactly\n"
                     "those files in place. A folder is walked with everything in it, in name\n"
                     "order; links met on the way are passed over.\n")) +
         "\n" +
         rtl::Tr(
             "      --fix         relabel each mislabelled file: 3 for a v2.3 layout, 4 for\n"
             "                    v2.4\n"
             "      --either-to-3 with --fix, also relabel 3 the tags that read the same\n"
             "                    both ways (either), for players that read v2.3 alone\n"
             "  -0                print only the paths id3v23fix repairs (v2.3 layouts that\n"
             "                    start the file), each followed by a NUL byte, for xargs -0\n"
             "  -j, --jobs=N      have N files in hand at once (1: one after another);\n"
             "                    without -j, 64 once files prove slow to read; the\n"
             "                    listing keeps its order\n"
             "      --summary     end with the counts of each verdict on standard error,\n"
             "                    also where it is not a terminal\n"
             "  -r, --recursive   walk folders (they are walked all the same)\n"
             "  -h, --help        display this help and exit\n"
             "      --version     output version information and exit\n") +
         "\n" +
         rtl::Tr(
             "Options may follow the paths; \"--\" ends them.\n"
             "Each file gets a line: verdict, label, layout, path, separated by tabs.\n"
             "A tag kept in an AIFF, AIFF-C, WAV, RF64, BW64, DSF or DSDIFF file has its\n"
             "container named after the layout, as in \"2.3 (AIFF)\".\n"
             "Verdicts: mislabelled, ok, either, unclear, no-tag, unreadable; with --fix\n"
             "also repaired and unrepaired.\n"
             "Exit status: 0 if every file was read (and, with --fix, every mislabelled\n"
             "file repaired), 1 if not, 2 for a usage error, 128+N when signal N stopped it.\n"
             "Full documentation: man id3v23scan\n");
}

std::string VersionText() {
  // ID3V23FIX_VERSION is joined to the literals around it at compile time, so it must expand to a
  // string literal.
  return std::string(kProgram) +
         " (id3v23fix) " ID3V23FIX_VERSION
         "\n"
         "Copyright (C) 2026 the id3v23fix developers.\n"
         "License MIT: <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace scan
