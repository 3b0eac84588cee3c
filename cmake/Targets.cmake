# The warnings every target of ours is built with; errors where asked.
function(id3v23fix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor)
  if(ID3V23FIX_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A program we ship: our warnings, and linked statically where asked.
function(id3v23fix_program target)
  id3v23fix_warnings(${target})
  if(ID3V23FIX_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# Gives a Windows program its resources from res/TARGET.rc.in, and from
# res/TARGET.manifest.in where there is one, each configured with the
# project's version, so that the version record never disagrees with the
# build. The record wants the version as four numbers, and the product's
# version as it always read: MAJOR.MINOR with two digits of minor.
function(id3v23fix_windows_resources target)
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number ${PROJECT_VERSION_${part}})
    if(number STREQUAL "")
      set(number 0)
    endif()
    list(APPEND numbers ${number})
  endforeach()
  list(JOIN numbers ", " RC_VERSION_NUMBERS)
  list(GET numbers 1 minor)
  if(minor LESS 10)
    set(minor 0${minor})
  endif()
  set(RC_PRODUCT_VERSION ${PROJECT_VERSION_MAJOR}.${minor})
  # The manifest names the processor the program is built for.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(MANIFEST_ARCHITECTURE amd64)
  else()
    set(MANIFEST_ARCHITECTURE x86)
  endif()

  set(generated ${PROJECT_BINARY_DIR}/res)
  configure_file(${PROJECT_SOURCE_DIR}/res/${target}.rc.in ${generated}/${target}.rc @ONLY)
  if(EXISTS ${PROJECT_SOURCE_DIR}/res/${target}.manifest.in)
    configure_file(${PROJECT_SOURCE_DIR}/res/${target}.manifest.in ${generated}/${target}.manifest
                   @ONLY)
  endif()
  target_sources(${target} PRIVATE ${generated}/${target}.rc)
  # The script names its files (icon, manifest) without a folder: the
  # generated ones are found first, then what res/ holds as it is.
  target_include_directories(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${generated}> $<$<COMPILE_LANGUAGE:RC>:${PROJECT_SOURCE_DIR}/res>)
endfunction()
