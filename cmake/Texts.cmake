# A program's texts in the user's language (rtl/messages.h), from the
# catalogs in po/: LANGUAGE.po, each English text, as the code writes it,
# with its translation.

file(GLOB ID3V23FIX_CATALOGS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)

# Gives `target` its texts. On POSIX gettext's catalogs, made with msgfmt
# and installed where Debian keeps them (CMAKE_INSTALL_LOCALEDIR); the
# program finds them relative to itself, at ../share/locale, so in the
# build tree it is made in bin/, beside share/, and also named where the
# other programs are (a link), for whoever runs it from there. On Windows,
# string tables in its resources, which the system picks the language of.
function(id3v23fix_texts target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/rtl/messages-${ID3V23FIX_PLATFORM}.cpp)
  if(WIN32)
    set(out ${PROJECT_BINARY_DIR}/texts/${target})
    add_custom_command(
      OUTPUT ${out}/texts.rc ${out}/text_numbers.inc
      COMMAND ${CMAKE_COMMAND} -DPO_DIR=${PROJECT_SOURCE_DIR}/po -DRC_FILE=${out}/texts.rc
              -DNUMBERS_FILE=${out}/text_numbers.inc -P ${PROJECT_SOURCE_DIR}/cmake/StringTables.cmake
      DEPENDS ${ID3V23FIX_CATALOGS} ${PROJECT_SOURCE_DIR}/cmake/StringTables.cmake
      COMMENT "Making ${target}'s string tables from po/"
      VERBATIM)
    target_sources(${target} PRIVATE ${out}/texts.rc ${out}/text_numbers.inc)
    target_include_directories(${target} PRIVATE ${out})
    return()
  endif()

  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E create_symlink bin/${target} ${PROJECT_BINARY_DIR}/${target}
                     VERBATIM)
  find_program(ID3V23FIX_MSGFMT msgfmt)
  if(NOT ID3V23FIX_MSGFMT)
    message(WARNING "No msgfmt, so ${target} speaks English only: run tests/install-deps.sh")
    return()
  endif()
  set(catalogs "")
  foreach(po IN LISTS ID3V23FIX_CATALOGS)
    get_filename_component(language ${po} NAME_WE)
    set(folder ${PROJECT_BINARY_DIR}/share/locale/${language}/LC_MESSAGES)
    add_custom_command(
      OUTPUT ${folder}/${target}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${ID3V23FIX_MSGFMT} --check -o ${folder}/${target}.mo ${po}
      DEPENDS ${po}
      COMMENT "Making ${target}'s ${language} catalog"
      VERBATIM)
    list(APPEND catalogs ${folder}/${target}.mo)
    install(FILES ${folder}/${target}.mo DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  endforeach()
  add_custom_target(${target}_catalogs ALL DEPENDS ${catalogs})
  add_dependencies(${target} ${target}_catalogs)
endfunction()
