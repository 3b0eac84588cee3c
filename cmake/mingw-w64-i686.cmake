# Cross-building the 32-bit Windows executable, the one shipped, with
# Debian's mingw-w64.
set(ID3V23FIX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
