# The Windows executables, cross-built with mingw-w64 as builds of their
# own inside this one, so that this build's tests can run them under Wine.
#
# The shipped executable is the 32-bit (i686) one, and its file is always
# checked. Wine runs it with its 32-bit loader, which cannot start where
# the kernel runs no 32-bit code; the same sources are then built for
# x86-64 as well, and the Windows tests run that build under the 64-bit
# loader. ID3V23FIX_WINDOWS_TESTED chooses: auto (the i686 build where it
# can start), i686, or x86-64.
#
# Sets, for the tests:
#   ID3V23FIX_WINDOWS_DIR            where the shipped build lands; unset
#                                    without its cross-compiler
#   ID3V23FIX_WINDOWS_TESTED_ARCH    i686 or x86-64: the build run under Wine
#   ID3V23FIX_WINDOWS_TESTED_TARGET  the target that builds it
#   ID3V23FIX_WINDOWS_TESTED_DIR     where it lands; unset without its
#                                    cross-compiler
#   ID3V23FIX_WINE_LOADER            the Wine loader that runs it

if(NOT ID3V23FIX_WINDOWS)
  return()
endif()

set(ID3V23FIX_WINDOWS_TESTED auto CACHE STRING
    "The Windows build the tests run under Wine: auto, i686 (the shipped one) or x86-64")
set_property(CACHE ID3V23FIX_WINDOWS_TESTED PROPERTY STRINGS auto i686 x86-64)
if(NOT ID3V23FIX_WINDOWS_TESTED MATCHES "^(auto|i686|x86-64)$")
  message(FATAL_ERROR "ID3V23FIX_WINDOWS_TESTED is auto, i686 or x86-64, not ${ID3V23FIX_WINDOWS_TESTED}")
endif()

# Debian's Wine loaders, one for each kind of Windows program.
set(wine_loader_i686 /usr/lib/wine/wine)
set(wine_loader_x86-64 /usr/lib/wine/wine64)

# Whether `loader` starts on this machine; if not, `why` says what failed.
# Through sh, which tells a file the kernel cannot run ("Exec format
# error") where a bare exec would take it for a script.
function(id3v23fix_wine_starts loader starts why)
  execute_process(COMMAND sh -c "\"$0\" --version" ${loader}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE failure)
  string(STRIP "${failure}" failure)
  if(status STREQUAL "0")
    set(${starts} TRUE PARENT_SCOPE)
  elseif(failure)
    set(${starts} FALSE PARENT_SCOPE)
    set(${why} "${failure}" PARENT_SCOPE)
  else()
    set(${starts} FALSE PARENT_SCOPE)
    set(${why} "${loader} --version ended with ${status}" PARENT_SCOPE)
  endif()
endfunction()

id3v23fix_wine_starts(${wine_loader_i686} i686_starts why_not_i686)
id3v23fix_wine_starts(${wine_loader_x86-64} x86-64_starts why_not_x86-64)
set(tested ${ID3V23FIX_WINDOWS_TESTED})
if(tested STREQUAL "auto")
  if(i686_starts OR NOT x86-64_starts)
    set(tested i686)
  else()
    set(tested x86-64)
    message(STATUS "32-bit Wine cannot start here (${why_not_i686}), so the Windows tests run "
                   "the x86-64 build")
  endif()
endif()
set(ID3V23FIX_WINDOWS_TESTED_ARCH ${tested})
set(ID3V23FIX_WINE_LOADER ${wine_loader_${tested}})
if(${tested}_starts)
  message(STATUS "Windows tests: the ${tested} build, under ${ID3V23FIX_WINE_LOADER}")
else()
  message(STATUS "Windows tests: skipped, as no Wine for the ${tested} build starts here "
                 "(${why_not_${tested}})")
endif()

include(ExternalProject)

# Adds the target `name`: the build for `arch`, whose compilers' names
# begin with `prefix`, in `dir`. Where that compiler is missing, says so,
# as the Windows build was asked for, and adds nothing.
function(id3v23fix_windows_build name arch prefix dir)
  find_program(ID3V23FIX_MINGW_CXX_${arch} NAMES ${prefix}-g++-win32 ${prefix}-g++)
  if(NOT ID3V23FIX_MINGW_CXX_${arch})
    message(WARNING "No mingw-w64 for ${arch} (${prefix}-g++), so no ${arch} Windows build: "
                    "run tests/install-deps.sh")
    return()
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-${arch}.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DID3V23FIX_STATIC=ON
      -DID3V23FIX_WARNINGS_AS_ERRORS=${ID3V23FIX_WARNINGS_AS_ERRORS}
      -DID3V23FIX_TESTS=${ID3V23FIX_TESTS}
    INSTALL_COMMAND ""
    # Its own build knows what is out of date; always ask it.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${dir}/id3v23fix.exe ${dir}/id3v23scan.exe ${dir}/tests/launch.exe
    USES_TERMINAL_BUILD ON)
endfunction()

id3v23fix_windows_build(windows i686 i686-w64-mingw32 ${PROJECT_BINARY_DIR}/windows)
if(TARGET windows)
  set(ID3V23FIX_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
endif()
if(ID3V23FIX_WINDOWS_TESTED_ARCH STREQUAL "i686")
  set(ID3V23FIX_WINDOWS_TESTED_TARGET windows)
else()
  set(ID3V23FIX_WINDOWS_TESTED_TARGET windows-x86-64)
  id3v23fix_windows_build(windows-x86-64 x86-64 x86_64-w64-mingw32
                          ${PROJECT_BINARY_DIR}/windows-x86-64)
endif()
if(TARGET ${ID3V23FIX_WINDOWS_TESTED_TARGET})
  ExternalProject_Get_Property(${ID3V23FIX_WINDOWS_TESTED_TARGET} BINARY_DIR)
  set(ID3V23FIX_WINDOWS_TESTED_DIR ${BINARY_DIR})
endif()
