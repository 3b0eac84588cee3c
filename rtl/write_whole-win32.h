// Writing a whole byte string to a Win32 file or pipe handle, for the
// bodies that write files of their own: WriteFile may take less than it
// is given.
#pragma once

#include <windows.h>

#include <string_view>

namespace rtl {

// False, with the reason in GetLastError(), on a failure or on a write that
// takes nothing, which would otherwise loop for ever.
inline bool WriteWhole(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace rtl
