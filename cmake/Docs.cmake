# What is installed beside the programs on Linux: the man pages, headed
# with the project's version, and the files Debian wants compressed.

# Compresses `input` into `output` as Debian wants it: at gzip's best, and
# with no name or time inside, so that the same input gives the same bytes.
function(id3v23fix_gzip input output)
  find_program(ID3V23FIX_GZIP gzip REQUIRED)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${ID3V23FIX_GZIP} -9 -n -c ${input} > ${output}
                     DEPENDS ${input}
                     COMMENT "Compressing ${output}"
                     VERBATIM)
endfunction()

# Installs docs/NAME.1.in as section 1's man page NAME, its header naming
# this version.
function(id3v23fix_man_page name)
  set(page ${PROJECT_BINARY_DIR}/docs/${name}.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${name}.1.in ${page} @ONLY)
  id3v23fix_gzip(${page} ${page}.gz)
  add_custom_target(${name}_man_page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
