// Starts a program with an exact command line, as Explorer or another
// program would, and tells what became of it: the message box it showed,
// if any, what it wrote to a console, and its exit status. Test use only;
// a console program, so that what it tells reaches the test through its
// standard output, which must be a file or a pipe.
//
//   launch.exe [--hold r|w|rw PATH] [--serve-pipe NAME] [--capture DIR]
//              [--console] LINE_FILE
//
// LINE_FILE holds the command line in UTF-8, taken whole for CreateProcessW.
// The options, each at most once, in any order:
// --hold keeps PATH open in this process, sharing everything, for as long
// as the program runs: another Windows process that has the file open.
// --serve-pipe offers a named pipe \\.\pipe\NAME for the program to open.
// --capture gives the program DIR\out and DIR\err, made afresh, as its
// standard output and error, and NUL as its standard input: what it writes
// to a file or pipe, byte for byte.
// --console gives the program a console of its own, without a window, as
// its standard input, output and error; once the program has ended, the
// console's screen is read back. With --capture too, the program has the
// console, but its standard handles are the files.
// Output, one "key: value" a line, in UTF-8, with \ CR LF escaped as
// \\ \r \n: "box-title", "box-text", "box-button" (one line each, "ID TEXT"),
// "box-icon" (yes/no); with --console, "console-line", one for each line of
// the screen that is not blank, top to bottom, trailing blanks cut, a line
// that fills its row (1024 columns) joined with the rows it runs on into;
// then "exit" with the status, or "timeout".
//
// Windows keeps a full-width character in two cells of the screen, the
// second marked as its trailing half, and Wine keeps it in one; the marked
// half is left out, so that either gives back the text as written.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kTimeoutMs = 30000;
// Wide enough that a test's lines need not wrap, and tall enough that
// none scrolls off the top.
constexpr SHORT kConsoleColumns = 1024;
constexpr SHORT kConsoleRows = 2000;
// How the launcher starts itself as the console's keeper (see below).
constexpr wchar_t kKeeperRole[] = L"--keep-console";
constexpr wchar_t kReportTitle[] =
    L"\u30a2\u30d7\u30ea\u30b1\u30fc\u30b7\u30e7\u30f3 \u30a8\u30e9\u30fc";

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::wstring Wide(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
  return text;
}

void Tell(const char* key, const std::wstring& value) {
  std::string escaped;
  for (const char c : Utf8(value)) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\r')
      escaped += "\\r";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  std::printf("%s: %s\n", key, escaped.c_str());
  std::fflush(stdout);
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct BoxSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK CheckForReportBox(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<BoxSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search.process || !IsWindowVisible(window) || WindowText(window) != kReportTitle) {
    return TRUE;
  }
  search.found = window;
  return FALSE;
}

// Found by its title, and only if it is the started program's.
HWND FindReportBox(DWORD process) {
  BoxSearch search{process, nullptr};
  EnumWindows(CheckForReportBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// Tells what the box shows, then closes it with its OK button.
void ReadAndClose(HWND box) {
  Tell("box-title", WindowText(box));
  HWND ok = nullptr;
  bool icon_shown = false;
  for (HWND child : Children(box)) {
    const std::wstring kind = ClassOf(child);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
      const int id = GetDlgCtrlID(child);
      Tell("box-button", std::to_wstring(id) + L" " + WindowText(child));
      if (id == IDOK) ok = child;
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
      if (SendMessageW(child, STM_GETICON, 0, 0) != 0) {
        icon_shown = true;
      } else if (GetWindowTextLengthW(child) > 0) {
        Tell("box-text", WindowText(child));
      }
    }
  }
  // Which icon it is, the call's style tells: a handle of another
  // process's icon cannot be compared with ours.
  Tell("box-icon", icon_shown ? L"yes" : L"no");
  if (ok != nullptr) SendMessageW(ok, BM_CLICK, 0, 0);
}

HANDLE Hold(const std::wstring& mode, const std::wstring& path) {
  DWORD access = 0;
  if (mode.find(L'r') != mode.npos) access |= GENERIC_READ;
  if (mode.find(L'w') != mode.npos) access |= GENERIC_WRITE;
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Wine 8's 64-bit loader, where 32-bit code cannot run, now and then fails
// to start a process with ERROR_INTERNAL_ERROR, for no reason of the
// program's: it starts at the next try. No other failure is tried again.
BOOL StartProcess(const wchar_t* application, wchar_t* line, BOOL inherit, DWORD flags,
                  STARTUPINFOW* startup, PROCESS_INFORMATION* started) {
  constexpr int kTries = 3;
  for (int tries = 1;; ++tries) {
    if (CreateProcessW(application, line, nullptr, nullptr, inherit, flags, nullptr, nullptr,
                       startup, started)) {
      return TRUE;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || tries == kTries) return FALSE;
    Sleep(100);
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "launch: %s failed (error %lu)\n", what, GetLastError());
  return 100;
}

struct Options {
  std::optional<std::wstring> hold_mode;
  std::wstring hold_path;
  std::optional<std::wstring> pipe_name;
  std::optional<std::wstring> capture_dir;
  bool console = false;
  std::wstring line_file;
};

std::optional<Options> ParseOptions(int argc, wchar_t** argv) {
  Options options;
  int at = 1;
  for (; at < argc - 1; ++at) {
    const std::wstring option = argv[at];
    // Those after this one, the line file among them.
    const int after = argc - 1 - at;
    if (option == L"--hold" && !options.hold_mode && after > 2) {
      options.hold_mode = argv[++at];
      options.hold_path = argv[++at];
    } else if (option == L"--serve-pipe" && !options.pipe_name && after > 1) {
      options.pipe_name = argv[++at];
    } else if (option == L"--capture" && !options.capture_dir && after > 1) {
      options.capture_dir = argv[++at];
    } else if (option == L"--console" && !options.console) {
      options.console = true;
    } else {
      return std::nullopt;
    }
  }
  if (at != argc - 1) return std::nullopt;
  options.line_file = argv[at];
  return options;
}

const SECURITY_ATTRIBUTES kInheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};

HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inheritable = kInheritable;
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring InFolder(std::wstring folder, const wchar_t* name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + name;
}

// A program started to inherit the handles it is given must not inherit
// the test's own pipes as well: one that outlived the launcher would keep
// the test waiting for their end.
void KeepOwnStandardHandles() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
}

// The keeper, this program started again with kKeeperRole, is the first
// process of a console without a window: Windows makes one for a program
// started with CREATE_NO_WINDOW, and Wine then runs its console host
// headless. (AllocConsole would open a window, which under Wine needs the
// desktop, and on Windows may hand the console to a terminal.) The keeper
// says, with a byte on its standard output, that its console is up, and
// ends when its standard input does; by then the launcher shares the
// console, which lasts as long as a process does.
int KeepConsole() {
  char byte = '+';
  DWORD count = 0;
  if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &byte, 1, &count, nullptr)) return 1;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count > 0) {
  }
  return 0;
}

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Leaves whatever console this process had for a new one without a window.
bool MoveToWindowlessConsole() {
  SECURITY_ATTRIBUTES inheritable = kInheritable;
  HANDLE ready_read = nullptr;
  HANDLE ready_write = nullptr;
  HANDLE release_read = nullptr;
  HANDLE release_write = nullptr;
  if (!CreatePipe(&ready_read, &ready_write, &inheritable, 0)) return false;
  if (!CreatePipe(&release_read, &release_write, &inheritable, 0)) {
    CloseHandle(ready_read);
    CloseHandle(ready_write);
    return false;
  }
  SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(release_write, HANDLE_FLAG_INHERIT, 0);

  const std::wstring self = OwnPath();
  std::wstring line = L"\"" + self + L"\" " + kKeeperRole;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = release_read;
  startup.hStdOutput = ready_write;
  startup.hStdError = ready_write;
  PROCESS_INFORMATION keeper{};
  bool moved =
      StartProcess(self.c_str(), line.data(), TRUE, CREATE_NO_WINDOW, &startup, &keeper) != 0;
  CloseHandle(ready_write);
  CloseHandle(release_read);
  if (moved) {
    char byte = 0;
    DWORD count = 0;
    moved = ReadFile(ready_read, &byte, 1, &count, nullptr) && count == 1;
    if (moved) {
      // A process has one console at most.
      FreeConsole();
      moved = AttachConsole(keeper.dwProcessId) != 0;
    }
  }
  const DWORD error = GetLastError();
  CloseHandle(release_write);
  CloseHandle(ready_read);
  if (keeper.hProcess != nullptr) {
    WaitForSingleObject(keeper.hProcess, 5000);
    CloseHandle(keeper.hProcess);
    CloseHandle(keeper.hThread);
  }
  SetLastError(error);
  return moved;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\0'; }

void TellConsoleLine(std::wstring& line) {
  line.erase(line.find_last_not_of(L" \0", std::wstring::npos, 2) + 1);
  if (!line.empty()) Tell("console-line", line);
  line.clear();
}

// Band by band: the whole screen could be more than one call may carry.
bool TellConsoleScreen(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return false;
  const SHORT width = info.dwSize.X;
  const SHORT band = static_cast<SHORT>(std::max(1, 8192 / std::max<int>(width, 1)));
  std::vector<CHAR_INFO> cells;
  std::wstring line;
  for (SHORT top = 0; top < info.dwSize.Y;) {
    const SHORT rows = std::min<SHORT>(band, static_cast<SHORT>(info.dwSize.Y - top));
    cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), CHAR_INFO{});
    SMALL_RECT region{0, top, static_cast<SHORT>(width - 1), static_cast<SHORT>(top + rows - 1)};
    if (!ReadConsoleOutputW(screen, cells.data(), COORD{width, rows}, COORD{0, 0}, &region)) {
      return false;
    }
    for (std::size_t row = 0; row < static_cast<std::size_t>(rows); ++row) {
      const CHAR_INFO* cell = cells.data() + row * static_cast<std::size_t>(width);
      for (SHORT x = 0; x < width; ++x, ++cell) {
        if ((cell->Attributes & COMMON_LVB_TRAILING_BYTE) == 0) line += cell->Char.UnicodeChar;
      }
      // A line that fills its row goes on in the next one. Windows moves
      // to the next row as soon as one is full, so that a line exactly as
      // wide, and its line end, leave a blank row after it; Wine moves on
      // only at the next character, and such a line is joined with the next.
      if (width == 0 || IsBlank(cell[-1].Char.UnicodeChar)) TellConsoleLine(line);
    }
    top = static_cast<SHORT>(top + rows);
  }
  TellConsoleLine(line);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // line ends as written
  if (argc == 2 && std::wstring(argv[1]) == kKeeperRole) return KeepConsole();
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: launch.exe [--hold r|w|rw PATH] [--serve-pipe NAME] [--capture DIR] "
                 "[--console] LINE_FILE\n");
    return 100;
  }
  HANDLE held = INVALID_HANDLE_VALUE;
  if (options->hold_mode) {
    held = Hold(*options->hold_mode, options->hold_path);
    if (held == INVALID_HANDLE_VALUE) return Fail("holding the file");
  }
  HANDLE served = INVALID_HANDLE_VALUE;
  if (options->pipe_name) {
    served = CreateNamedPipeW((L"\\\\.\\pipe\\" + *options->pipe_name).c_str(), PIPE_ACCESS_DUPLEX,
                              PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    if (served == INVALID_HANDLE_VALUE) return Fail("CreateNamedPipeW");
  }
  std::ifstream line_file(options->line_file.c_str(), std::ios::binary);
  std::wstring line = Wide(std::string(std::istreambuf_iterator<char>(line_file), {}));
  if (!line_file) return Fail("reading the line file");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const bool given_handles = options->console || options->capture_dir;
  if (given_handles) KeepOwnStandardHandles();
  HANDLE screen = INVALID_HANDLE_VALUE;
  if (options->console) {
    if (!MoveToWindowlessConsole()) return Fail("making a console");
    screen = OpenInheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (screen == INVALID_HANDLE_VALUE) return Fail("opening CONOUT$");
    if (!SetConsoleScreenBufferSize(screen, COORD{kConsoleColumns, kConsoleRows})) {
      return Fail("SetConsoleScreenBufferSize");
    }
  }
  if (options->capture_dir) {
    startup.hStdInput = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    if (startup.hStdInput == INVALID_HANDLE_VALUE) return Fail("opening NUL");
    startup.hStdOutput =
        OpenInheritable(InFolder(*options->capture_dir, L"out"), GENERIC_WRITE, CREATE_ALWAYS);
    if (startup.hStdOutput == INVALID_HANDLE_VALUE) return Fail("making the out file");
    startup.hStdError =
        OpenInheritable(InFolder(*options->capture_dir, L"err"), GENERIC_WRITE, CREATE_ALWAYS);
    if (startup.hStdError == INVALID_HANDLE_VALUE) return Fail("making the err file");
  } else if (options->console) {
    startup.hStdInput = OpenInheritable(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (startup.hStdInput == INVALID_HANDLE_VALUE) return Fail("opening CONIN$");
    startup.hStdOutput = screen;
    startup.hStdError = screen;
  }
  if (given_handles) startup.dwFlags = STARTF_USESTDHANDLES;

  PROCESS_INFORMATION started{};
  if (!StartProcess(nullptr, line.data(), given_handles ? TRUE : FALSE, 0, &startup, &started)) {
    return Fail("CreateProcessW");
  }
  CloseHandle(started.hThread);
  // The program's copies are the ones that count: the files are complete
  // when it ends.
  if (given_handles) {
    CloseHandle(startup.hStdInput);
    if (startup.hStdOutput != screen) CloseHandle(startup.hStdOutput);
    if (startup.hStdError != screen) CloseHandle(startup.hStdError);
  }

  bool box_seen = false;
  bool timed_out = false;
  const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
  while (WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) {
    if (GetTickCount64() > deadline) {
      TerminateProcess(started.hProcess, 124);
      WaitForSingleObject(started.hProcess, 5000);
      timed_out = true;
      break;
    }
    if (box_seen) continue;
    if (HWND box = FindReportBox(started.dwProcessId)) {
      box_seen = true;
      ReadAndClose(box);
    }
  }
  if (screen != INVALID_HANDLE_VALUE && !TellConsoleScreen(screen)) {
    return Fail("reading the console");
  }
  if (timed_out) {
    std::printf("timeout: yes\n");
    return 124;
  }
  DWORD status = 0;
  GetExitCodeProcess(started.hProcess, &status);
  std::printf("exit: %lu\n", status);
  CloseHandle(started.hProcess);
  if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (served != INVALID_HANDLE_VALUE) CloseHandle(served);
  return 0;
}
