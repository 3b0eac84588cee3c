# What a user installs, made by CPack from the install rules: on Linux a
# .deb, on Windows a zip. The package presets make them: `cpack --preset
# deb` from the release build, `cpack --preset win32-zip` from the windows
# one. Their names carry the project's version, as everything else does.

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Whatever the umask of whoever packages.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # Every program built here for Windows is shipped, by its own install
  # rule, without symbols and with the linker's map beside it: the map tells
  # which code the address in a report is in. So a program added later is
  # in the zip with its map at once.
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-s>
                          -Wl,-Map=$<TARGET_FILE_DIR:${target}>/${target}.map)
      install(FILES $<TARGET_FILE_DIR:${target}>/${target}.map DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()

  # Notepad reads a text file as UTF-8 only with the mark in front, and
  # older ones break lines only at CR LF. The part on the scanner is there
  # only when the scanner is.
  file(READ ${PROJECT_SOURCE_DIR}/packaging/win32/readme.txt.in readme)
  if(TARGET id3v23scan)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/win32/readme-id3v23scan.txt.in scanner_part)
    string(APPEND readme "${scanner_part}")
  endif()
  string(ASCII 239 187 191 utf8_mark)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/readme.txt CONTENT "${utf8_mark}${readme}"
       @ONLY NEWLINE_STYLE CRLF)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/win32/readme.txt.in
               ${PROJECT_SOURCE_DIR}/packaging/win32/readme-id3v23scan.txt.in)
  install(FILES ${PROJECT_BINARY_DIR}/readme.txt DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The license, as Notepad reads it too.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/LICENSE.txt CONTENT "${license}" @ONLY
       NEWLINE_STYLE CRLF)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE)
  install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION ${CMAKE_INSTALL_BINDIR})

  set(CPACK_GENERATOR ZIP)
  # Unpacked, the files are in the folder the user unpacks into.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  # A native package's changelog, as Debian wants it, and the copyright.
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  id3v23fix_gzip(${PROJECT_SOURCE_DIR}/packaging/deb/changelog ${changelog})
  add_custom_target(debian_changelog ALL DEPENDS ${changelog})
  install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/deb/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  if(ID3V23FIX_STATIC)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The changelog's entries are signed with the same (its test checks).
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "id3v23fix developers <maintainers@id3v23fix.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  # Its first line is the synopsis, the rest the long description.
  file(READ ${PROJECT_SOURCE_DIR}/packaging/deb/description description)
  string(FIND "${description}" "\n" end_of_synopsis)
  string(SUBSTRING "${description}" 0 ${end_of_synopsis} CPACK_PACKAGE_DESCRIPTION_SUMMARY)
  math(EXPR start_of_rest "${end_of_synopsis} + 1")
  string(SUBSTRING "${description}" ${start_of_rest} -1 CPACK_DEBIAN_PACKAGE_DESCRIPTION)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/deb/description)
endif()

include(CPack)
