#include <windows.h>

#include <string>
#include <vector>

#include "rtl/command_line.h"
#include "rtl/console.h"
#include "rtl/wide_text-win32.h"

// The console subsystem's entry. The command line is split by the
// run-time's own rules, as the repair tool's is, and handed on as WTF-8.
int wmain(int /*argc*/, wchar_t** /*argv*/) {
  if (!rtl::SecureStandardStreams()) return 1;
  const std::vector<std::wstring> split = rtl::SplitCommandLine(GetCommandLineW());
  std::vector<std::string> arguments;
  for (const std::wstring& argument : split) arguments.push_back(rtl::Wtf8FromWide(argument));
  return ConsoleMain(arguments);
}
