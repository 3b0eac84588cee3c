#include <windows.h>

#include <string>

#include "rtl/console.h"
#include "rtl/wide_text-win32.h"

namespace rtl {

namespace {

HANDLE HandleOf(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// A console is written in UTF-16 with its own call, so that every name
// shows right whatever its code page; a file or a pipe gets the bytes.
bool WriteAll(HANDLE handle, std::string_view text) {
  if (IsConsole(handle)) {
    const std::wstring wide = WideFromWtf8(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        return false;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

// A handle number the process holds no handle under (its parent passed one
// on without letting it inherit it) is one a file opened later can get.
bool SecureStandardStreams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR) continue;
    // Held for as long as the process lives, as a standard stream is.
    const HANDLE nothing =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (nothing == INVALID_HANDLE_VALUE || !SetStdHandle(which, nothing)) return false;
  }
  return true;
}

bool IsTerminal(StandardStream stream) { return IsConsole(HandleOf(stream)); }

bool WriteText(StandardStream stream, std::string_view text) {
  return WriteAll(HandleOf(stream), text);
}

bool IsPlatformHelpSwitch(std::string_view argument) { return argument == "/?"; }

}  // namespace rtl
