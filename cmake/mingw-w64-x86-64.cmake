# Cross-building the same sources for 64-bit Windows with Debian's
# mingw-w64: what the Windows tests run where 32-bit code cannot start.
set(ID3V23FIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
