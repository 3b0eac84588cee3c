/*
 * Gives Windows its folder picker and log saving. ChooseFolder starts a COM apartment, creates the
 * common open dialog in folder mode, shows it over the console window and reads back the chosen
 * item's file-system path. ComApartment, ComObject and ShellText each release what COM or the
 * shell handed out, in reverse order of declaration, so the apartment outlives the objects.
 * SaveLog makes a folder for the program under the local application data folder, names the file
 * by Stamp, tries numbered names until CreateFileW with CREATE_NEW succeeds, and writes the text
 * converted by AsWindowsText.
 */
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "rtl/desktop.h"
#include "rtl/sysutils.h"
#include "rtl/wide_text-win32.h"
#include "rtl/write_whole-win32.h"

namespace rtl {

namespace {

// COM on this thread for as long as it lives, as the dialog needs it.
class ComApartment {
 public:
  // SUCCEEDED also takes S_FALSE, an apartment this thread already had, which still needs its
  // CoUninitialize; a different apartment already set fails, and ChooseFolder gives nothing.
  ComApartment()
      : ready_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (ready_) CoUninitialize();
  }
  bool Ready() const { return ready_; }

 private:
  bool ready_;
};

// A COM object, released when it goes.
template <typename Interface>
class ComObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  ~ComObject() {
    if (object_ != nullptr) object_->Release();
  }
  // For an empty object only: the pointer held is overwritten without a Release.
  Interface** Out() { return &object_; }
  Interface* operator->() const { return object_; }

 private:
  Interface* object_ = nullptr;
};

// A text the shell allocated, freed when it goes.
class ShellText {
 public:
  ShellText() = default;
  ShellText(const ShellText&) = delete;
  ShellText& operator=(const ShellText&) = delete;
  // CoTaskMemFree accepts null, so a text never filled needs no check.
  ~ShellText() { CoTaskMemFree(text_); }
  wchar_t** Out() { return &text_; }
  const wchar_t* Get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

// Pads to two digits: 7 gives "07", 12 stays "12".
std::wstring TwoDigits(WORD number) { return (number < 10 ? L"0" : L"") + std::to_wstring(number); }

std::wstring Stamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Year-month-day hour.minute.second, as on POSIX; ':' cannot stand in a Windows file name.
  return std::to_wstring(now.wYear) + L"-" + TwoDigits(now.wMonth) + L"-" + TwoDigits(now.wDay) +
         L" " + TwoDigits(now.wHour) + L"." + TwoDigits(now.wMinute) + L"." +
         TwoDigits(now.wSecond);
}

// UTF-8 with its mark, and CR LF line ends: Notepad, old and new, shows
// such a file right.
std::string AsWindowsText(std::string_view text) {
  std::string bytes = "\xEF\xBB\xBF";
  // Room for one CR every 32 characters before the string must grow.
  bytes.reserve(bytes.size() + text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> ChooseFolder(std::string_view title) {
  const ComApartment com;
  if (!com.Ready()) return std::nullopt;
  ComObject<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.Out())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's own options are kept, with folder mode added.
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(WideFromWtf8(title).c_str());
  // Over the console window, as its dialog.
  if (FAILED(dialog->Show(GetConsoleWindow()))) return std::nullopt;
  // A cancel has already returned nothing, as Show then fails.
  ComObject<IShellItem> chosen;
  ShellText path;
  if (FAILED(dialog->GetResult(chosen.Out())) ||
      FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, path.Out()))) {
    return std::nullopt;
  }
  return Wtf8FromWide(path.Get());
}

SavedLog SaveLog(std::string_view program, std::string_view text) {
  ShellText local;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, local.Out());
  // HRESULT_CODE takes back the Win32 error the failed lookup carries, for its message.
  if (FAILED(found)) return {{}, SysErrorMessage(static_cast<SystemError>(HRESULT_CODE(found)))};
  const std::wstring folder = std::wstring(local.Get()) + L"\\" + WideFromWtf8(program);
  // Only this one level is made; KF_FLAG_CREATE made the folder above it.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return {{}, LastSysErrorMessage()};
  }
  const std::wstring stamp = Stamp();
  for (int copy = 1; copy < 100; ++copy) {
    std::wstring path = folder;
    path.append(L"\\").append(stamp);
    if (copy > 1) path.append(L" (").append(std::to_wstring(copy)).append(L")");
    path.append(L".txt");
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW refuses a taken name with ERROR_FILE_EXISTS, so the next number is tried.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE) return {{}, LastSysErrorMessage()};
    const bool written = WriteWhole(file, AsWindowsText(text));
    // Taken before CloseHandle can change it, so a failed write reports its own error.
    const DWORD error = GetLastError();
    if (!CloseHandle(file) || !written) {
      return {{}, SysErrorMessage(written ? GetLastError() : error)};
    }
    return {Wtf8FromWide(path), {}};
  }
  return {{}, SysErrorMessage(ERROR_FILE_EXISTS)};
}

}  // namespace rtl
