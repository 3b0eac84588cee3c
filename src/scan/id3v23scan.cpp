// id3v23scan [OPTION]... PATH...: tells, for each file, whether its
// ID3v2 tag is laid out as one version but labelled as another; with
// --fix, relabels exactly those files, deciding again under the same
// exclusive open that id3v23fix uses. Started in a console window of its
// own (from Explorer), it asks before it repairs, and waits to be read.

#include <string>
#include <vector>

#include "rtl/console.h"
#include "rtl/messages.h"
#include "src/scan/flow.h"
#include "src/scan/options.h"
#include "src/scan/own_window.h"

int ConsoleMain(const std::vector<std::string>& arguments) {
  rtl::UseUsersLanguage("id3v23scan");
  if (rtl::InConsoleOfItsOwn()) return scan::ScanInOwnWindow(arguments);
  scan::Options options;
  switch (scan::ParseOptions(arguments, options)) {
    case scan::Request::kUsageError:
      return 2;
    case scan::Request::kHelp:
      return rtl::WriteText(rtl::StandardStream::kOutput, scan::HelpText()) ? 0 : 1;
    case scan::Request::kVersion:
      return rtl::WriteText(rtl::StandardStream::kOutput, scan::VersionText()) ? 0 : 1;
    case scan::Request::kScan:
      break;
  }
  return scan::ScanAndList(options);
}
