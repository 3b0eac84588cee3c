#include <windows.h>

#include "rtl/sysutils.h"
#include "rtl/wide_text-win32.h"

namespace rtl {

const SystemError kOutOfMemory = ERROR_OUTOFMEMORY;

// In the user's language, as the system words it.
std::string SysErrorMessage(SystemError error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return "Windows error " + std::to_string(error);
  std::wstring message(text, length);
  LocalFree(text);
  // A field of a line in a listing: without the line end the system adds.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  return Wtf8FromWide(message);
}

std::string LastSysErrorMessage() { return SysErrorMessage(GetLastError()); }

}  // namespace rtl
