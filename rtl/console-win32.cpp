#include <windows.h>

#include <optional>
#include <string>

#include "rtl/console.h"
#include "rtl/wide_text-win32.h"
#include "rtl/write_whole-win32.h"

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
  return WriteWhole(handle, text);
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

// The console's processes: this one alone where Explorer made the console
// for it; a command prompt, a script's cmd.exe or a terminal's shell shares
// its own with the programs it starts.
bool InConsoleOfItsOwn() {
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (!IsConsole(GetStdHandle(which))) return false;
  }
  return true;
}

namespace {

// The console's input in `mode` for as long as it lives, then as it was.
class InputMode {
 public:
  InputMode(HANDLE input, DWORD on, DWORD off) : input_(input) {
    if (!GetConsoleMode(input_, &was_)) return;
    held_ = SetConsoleMode(input_, (was_ | on) & ~off) != 0;
  }
  InputMode(const InputMode&) = delete;
  InputMode& operator=(const InputMode&) = delete;
  ~InputMode() {
    if (held_) SetConsoleMode(input_, was_);
  }
  bool Held() const { return held_; }

 private:
  HANDLE input_;
  DWORD was_ = 0;
  bool held_ = false;
};

bool IsLoneModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Read a line at a time, as typed and shown: Enter gives the answer, and
// until then it can be mended. Ctrl+C stays the console's own, and ends
// the program.
std::optional<std::string> Ask(std::string_view question) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const InputMode lines(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT, 0);
  if (!lines.Held()) return std::nullopt;
  FlushConsoleInputBuffer(input);
  if (!WriteText(StandardStream::kOutput, question)) return std::nullopt;
  std::wstring line;
  wchar_t typed[256];
  while (line.empty() || line.back() != L'\n') {
    DWORD count = 0;
    if (!ReadConsoleW(input, typed, 256, &count, nullptr) || count == 0) return std::nullopt;
    line.append(typed, count);
  }
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  return Wtf8FromWide(line);
}

void WaitForKey(std::string_view prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const InputMode keys(input, 0, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (!keys.Held()) return;
  FlushConsoleInputBuffer(input);
  if (!WriteText(StandardStream::kOutput, prompt)) return;
  INPUT_RECORD record{};
  DWORD count = 0;
  while (ReadConsoleInputW(input, &record, 1, &count) && count == 1) {
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (record.EventType == KEY_EVENT && key.bKeyDown && !IsLoneModifier(key.wVirtualKeyCode)) {
      return;
    }
  }
}

}  // namespace rtl
