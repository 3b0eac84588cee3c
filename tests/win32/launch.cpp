// Starts a program with an exact command line, as Explorer or another
// program would, and tells what became of it: the message box it showed,
// if any, what it wrote to a console, and its exit status. Test use only;
// a console program, so that what it tells reaches the test through its
// standard output, which must be a file or a pipe.
//
//   launch.exe [--hold r|w|rw PATH] [--serve-pipe NAME] [--capture DIR]
//              [--console | --own-console] [--window] [--type-ahead LINE]
//              [--answer TEXT LINE]... [--press TEXT]...
//              [--pick-folder PATH | --cancel-folder]
//              LINE_FILE
//
// LINE_FILE holds the command line in UTF-8, taken whole for CreateProcessW.
// The options, each at most once unless marked "...", in any order:
// --hold keeps PATH open in this process, sharing everything, for as long
// as the program runs: another Windows process that has the file open.
// --serve-pipe offers a named pipe \\.\pipe\NAME for the program to open.
// --capture gives the program DIR\out and DIR\err, made afresh, as its
// standard output and error, and NUL as its standard input: what it writes
// to a file or pipe, byte for byte.
// --console gives the program a console, without a window, as its standard
// input, output and error, which the launcher shares, as a command prompt
// shares its console with the programs it starts; once the program has
// ended, the console's screen is read back. With --capture too, the
// program has the console, but its standard handles are the files.
// --own-console does the same, but the program is the console's only
// process, as when Explorer starts it: the launcher leaves the console
// before the program runs, and reads its screen and types into it from
// outside, through handles it kept. With --window, the console has a
// window, as a user's has, headed with the program's path; for a picture
// of it, "console-window" tells where it is. Without, it has none.
// --type-ahead types LINE and Enter into the console before the program
// starts, as keys pressed while it works wait in a console's input.
// --answer (...) waits until a screen line below the last step's shows
// TEXT, then types LINE and Enter into the console; --press (...) waits
// for TEXT the same way, makes sure the program is still running half a
// second later, and then presses a key (the space bar). The steps are
// taken in the order given; each done is told, "answered: LINE" or
// "pressed: TEXT", and the program's end before a step leaves it untold.
// --pick-folder waits for a folder dialog of the program's and chooses
// PATH in it (typed into its name box, then its OK button);
// --cancel-folder presses its Cancel button. Either tells "dialog-title".
// Output, one "key: value" a line, in UTF-8, with \ CR LF escaped as
// \\ \r \n: "box-title", "box-text", "box-button" (one line each, "ID TEXT"),
// "box-icon" (yes/no); with a console, "console-line", one for each line
// of the screen that is not blank, top to bottom, trailing blanks cut, a
// line that fills its row (1024 columns) joined with the rows it runs on
// into; then "exit" with the status, or "timeout".
//
// Windows keeps a full-width character in two cells of the screen, the
// second marked as its trailing half, and Wine keeps it in one; the marked
// half is left out, so that either gives back the text as written.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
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
// A dialog's class, and the name box and buttons of the common item dialog
// (Wine's: an edit control; Windows' own keeps its edit inside a combo box).
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr int kDialogNameBox = 1152;
// How long a program that waits for a key must still be running after its
// prompt shows: one that did not wait would have ended by then.
constexpr DWORD kStillWaitingMs = 500;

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

struct WindowSearch {
  DWORD process;
  bool (*wanted)(HWND window);
  HWND found;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM context) {
  auto& search = *reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search.process || !IsWindowVisible(window) || !search.wanted(window)) return TRUE;
  search.found = window;
  return FALSE;
}

// A visible window that `wanted` knows, and only if it is the started
// program's.
HWND FindWindowOf(DWORD process, bool (*wanted)(HWND window)) {
  WindowSearch search{process, wanted, nullptr};
  EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Found by its title.
HWND FindReportBox(DWORD process) {
  return FindWindowOf(process, [](HWND window) { return WindowText(window) == kReportTitle; });
}

HWND FindDialog(DWORD process) {
  return FindWindowOf(process, [](HWND window) { return ClassOf(window) == kDialogClass; });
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

// A screen as wide as the window that shows it, and as tall as a
// Windows console's own.
COORD ScreenOfWindow(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(screen, &info);
  return {static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1), 9001};
}

// The program a command line starts: its first word, quoted or not.
std::wstring ProgramOf(const std::wstring& line) {
  if (line.starts_with(L'"')) return line.substr(1, line.find(L'"', 1) - 1);
  return line.substr(0, line.find(L' '));
}

// Where the window is on the screen, for a picture of it: "left top right
// bottom", frame and caption included.
void TellWindowPlace(HWND window) {
  RECT place{};
  GetWindowRect(window, &place);
  Tell("console-window", std::to_wstring(place.left) + L" " + std::to_wstring(place.top) + L" " +
                             std::to_wstring(place.right) + L" " + std::to_wstring(place.bottom));
}

// Chooses `folder` in the program's folder dialog, or cancels it.
void AnswerDialog(HWND dialog, const std::optional<std::wstring>& folder) {
  Tell("dialog-title", WindowText(dialog));
  if (folder) {
    SendMessageW(GetDlgItem(dialog, kDialogNameBox), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(folder->c_str()));
  }
  SendMessageW(GetDlgItem(dialog, folder ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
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

// A step of the conversation with a program in a console of its own.
struct Step {
  std::wstring wait_for;               // shown on the screen, below the last step's
  std::optional<std::wstring> answer;  // typed, then Enter; or, without, a key pressed
};

struct Options {
  std::optional<std::wstring> hold_mode;
  std::wstring hold_path;
  std::optional<std::wstring> pipe_name;
  std::optional<std::wstring> capture_dir;
  bool console = false;
  bool own_console = false;
  bool window = false;
  std::optional<std::wstring> type_ahead;
  std::vector<Step> steps;
  std::optional<std::wstring> folder_to_pick;
  bool cancel_folder = false;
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
    } else if (option == L"--console" && !options.console && !options.own_console) {
      options.console = true;
    } else if (option == L"--own-console" && !options.console && !options.own_console) {
      options.own_console = true;
    } else if (option == L"--window" && !options.window) {
      options.window = true;
    } else if (option == L"--type-ahead" && !options.type_ahead && after > 1) {
      options.type_ahead = argv[++at];
    } else if (option == L"--answer" && after > 2) {
      const std::wstring wait_for = argv[++at];
      options.steps.push_back({wait_for, argv[++at]});
    } else if (option == L"--press" && after > 1) {
      options.steps.push_back({argv[++at], std::nullopt});
    } else if (option == L"--pick-folder" && !options.folder_to_pick && !options.cancel_folder &&
               after > 1) {
      options.folder_to_pick = argv[++at];
    } else if (option == L"--cancel-folder" && !options.folder_to_pick && !options.cancel_folder) {
      options.cancel_folder = true;
    } else {
      return std::nullopt;
    }
  }
  const bool converses = !options.steps.empty() || options.type_ahead;
  if (at != argc - 1 || (converses && !options.own_console) ||
      (options.window && !options.console && !options.own_console)) {
    return std::nullopt;
  }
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

// Leaves whatever console this process had for a new one: with a window
// headed `window_title`, or, without a title, with none.
bool TryMoveToNewConsole(const std::optional<std::wstring>& window_title) {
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
  std::wstring title = window_title.value_or(L"");
  if (window_title) startup.lpTitle = title.data();
  PROCESS_INFORMATION keeper{};
  bool moved =
      StartProcess(self.c_str(), line.data(), TRUE,
                   window_title ? CREATE_NEW_CONSOLE : CREATE_NO_WINDOW, &startup, &keeper) != 0;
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

// Wine under load now and then fails a move with ERROR_INVALID_HANDLE, for
// no reason of the launcher's; a fresh keeper then serves at the next try.
bool MoveToNewConsole(const std::optional<std::wstring>& window_title) {
  constexpr int kTries = 3;
  for (int tries = 1;; ++tries) {
    if (TryMoveToNewConsole(window_title)) return true;
    if (tries == kTries) return false;
    const DWORD error = GetLastError();
    std::fprintf(stderr, "launch: a move to a new console failed (error %lu), tried again\n",
                 error);
    Sleep(100);
  }
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\0'; }

void EndConsoleLine(std::wstring& line, std::vector<std::wstring>& lines) {
  line.erase(line.find_last_not_of(L" \0", std::wstring::npos, 2) + 1);
  if (!line.empty()) lines.push_back(line);
  line.clear();
}

// The screen's lines that are not blank, from the top down to `last_row`.
// Band by band: the whole screen could be more than one call may carry.
std::optional<std::vector<std::wstring>> ConsoleLines(HANDLE screen, SHORT last_row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return std::nullopt;
  const SHORT width = info.dwSize.X;
  const SHORT height = std::min<SHORT>(info.dwSize.Y, static_cast<SHORT>(last_row + 1));
  const SHORT band = static_cast<SHORT>(std::max(1, 8192 / std::max<int>(width, 1)));
  std::vector<CHAR_INFO> cells;
  std::vector<std::wstring> lines;
  std::wstring line;
  for (SHORT top = 0; top < height;) {
    const SHORT rows = std::min<SHORT>(band, static_cast<SHORT>(height - top));
    cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows), CHAR_INFO{});
    SMALL_RECT region{0, top, static_cast<SHORT>(width - 1), static_cast<SHORT>(top + rows - 1)};
    if (!ReadConsoleOutputW(screen, cells.data(), COORD{width, rows}, COORD{0, 0}, &region)) {
      return std::nullopt;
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
      if (width == 0 || IsBlank(cell[-1].Char.UnicodeChar)) EndConsoleLine(line, lines);
    }
    top = static_cast<SHORT>(top + rows);
  }
  EndConsoleLine(line, lines);
  return lines;
}

bool TellConsoleScreen(HANDLE screen) {
  const std::optional<std::vector<std::wstring>> lines = ConsoleLines(screen, SHRT_MAX - 1);
  if (!lines) return false;
  for (const std::wstring& line : *lines) Tell("console-line", line);
  return true;
}

// What the program has written so far: the rows down to the cursor's.
std::vector<std::wstring> LinesWritten(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(screen, &info)) return {};
  return ConsoleLines(screen, info.dwCursorPosition.Y).value_or(std::vector<std::wstring>{});
}

// The line at or after `from` that shows `text`, if any.
std::optional<std::size_t> LineShowing(const std::vector<std::wstring>& lines, std::size_t from,
                                       const std::wstring& text) {
  for (std::size_t at = from; at < lines.size(); ++at) {
    if (lines[at].find(text) != std::wstring::npos) return at;
  }
  return std::nullopt;
}

// Each character as a key pressed and let go, as a keyboard types it.
bool Type(HANDLE keyboard, const std::wstring& text) {
  std::vector<INPUT_RECORD> records;
  for (const wchar_t c : text) {
    const WORD key = c == L'\r' ? VK_RETURN : static_cast<WORD>(VkKeyScanW(c) & 0xFF);
    for (const BOOL down : {TRUE, FALSE}) {
      INPUT_RECORD record{};
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.bKeyDown = down;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = key;
      record.Event.KeyEvent.uChar.UnicodeChar = c;
      records.push_back(record);
    }
  }
  DWORD written = 0;
  return WriteConsoleInputW(keyboard, records.data(), static_cast<DWORD>(records.size()),
                            &written) &&
         written == records.size();
}

}  // namespace

// Takes the next step of the conversation, where the screen shows its
// text: `lines_seen` of the screen are behind the last step.
bool TakeStep(const Step& step, HANDLE screen, HANDLE keyboard, HANDLE process,
              std::size_t& lines_seen) {
  const std::optional<std::size_t> shown =
      LineShowing(LinesWritten(screen), lines_seen, step.wait_for);
  if (!shown) return false;
  if (step.answer) {
    if (!Type(keyboard, *step.answer + L"\r")) return false;
    Tell("answered", *step.answer);
  } else {
    if (WaitForSingleObject(process, kStillWaitingMs) != WAIT_TIMEOUT) return false;
    if (!Type(keyboard, L" ")) return false;
    Tell("pressed", step.wait_for);
  }
  lines_seen = *shown + 1;
  return true;
}

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // line ends as written
  if (argc == 2 && std::wstring(argv[1]) == kKeeperRole) return KeepConsole();
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(
        stderr,
        "usage: launch.exe [--hold r|w|rw PATH] [--serve-pipe NAME] [--capture DIR] "
        "[--console | --own-console] [--window] [--type-ahead LINE] [--answer TEXT LINE]... "
        "[--press TEXT]... "
        "[--pick-folder PATH | --cancel-folder] LINE_FILE\n");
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
  const bool in_console = options->console || options->own_console;
  const bool given_handles = in_console || options->capture_dir;
  if (given_handles) KeepOwnStandardHandles();
  HANDLE screen = INVALID_HANDLE_VALUE;
  HANDLE keyboard = INVALID_HANDLE_VALUE;
  if (in_console) {
    // A window is headed with the program's path, as Explorer heads it.
    if (!MoveToNewConsole(options->window ? std::optional(ProgramOf(line)) : std::nullopt)) {
      return Fail("making a console");
    }
    if (options->window) TellWindowPlace(GetConsoleWindow());
    screen = OpenInheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (screen == INVALID_HANDLE_VALUE) return Fail("opening CONOUT$");
    // A window's screen is as wide as the window, so that a long line
    // wraps, as it does for a user; without a window, the screen is made
    // large enough that no test's line wraps or scrolls away.
    if (!SetConsoleScreenBufferSize(screen, options->window
                                                ? ScreenOfWindow(screen)
                                                : COORD{kConsoleColumns, kConsoleRows})) {
      return Fail("SetConsoleScreenBufferSize");
    }
    // Kept for typing, once this process has left the console.
    keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (keyboard == INVALID_HANDLE_VALUE) return Fail("opening CONIN$");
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
  } else if (in_console) {
    startup.hStdInput = OpenInheritable(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (startup.hStdInput == INVALID_HANDLE_VALUE) return Fail("opening CONIN$");
    startup.hStdOutput = screen;
    startup.hStdError = screen;
  }
  if (given_handles) startup.dwFlags = STARTF_USESTDHANDLES;

  // In a console of its own, the program must find itself alone there
  // from its first instruction on: it is held until the launcher has left.
  PROCESS_INFORMATION started{};
  const DWORD held_back = options->own_console ? CREATE_SUSPENDED : 0;
  if (!StartProcess(nullptr, line.data(), given_handles ? TRUE : FALSE, held_back, &startup,
                    &started)) {
    return Fail("CreateProcessW");
  }
  if (options->own_console) {
    if (options->type_ahead && !Type(keyboard, *options->type_ahead + L"\r")) {
      return Fail("typing ahead");
    }
    if (!FreeConsole()) return Fail("leaving the console");
    ResumeThread(started.hThread);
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
  bool dialog_seen = !options->folder_to_pick && !options->cancel_folder;
  std::size_t steps_taken = 0;
  std::size_t lines_seen = 0;
  bool timed_out = false;
  const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
  while (WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) {
    if (GetTickCount64() > deadline) {
      TerminateProcess(started.hProcess, 124);
      WaitForSingleObject(started.hProcess, 5000);
      timed_out = true;
      break;
    }
    if (!box_seen) {
      if (HWND box = FindReportBox(started.dwProcessId)) {
        box_seen = true;
        ReadAndClose(box);
      }
    }
    if (!dialog_seen) {
      if (HWND dialog = FindDialog(started.dwProcessId)) {
        dialog_seen = true;
        AnswerDialog(dialog, options->folder_to_pick);
      }
    }
    if (steps_taken < options->steps.size() &&
        TakeStep(options->steps[steps_taken], screen, keyboard, started.hProcess, lines_seen)) {
      ++steps_taken;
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
  if (keyboard != INVALID_HANDLE_VALUE) CloseHandle(keyboard);
  if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  if (served != INVALID_HANDLE_VALUE) CloseHandle(served);
  return 0;
}
