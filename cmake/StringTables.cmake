# Makes a Windows program's string tables from gettext's catalogs, so that
# the program takes its texts from its own resources, in the user's UI
# language, as Windows programs do (rtl/messages-win32.cpp reads them):
#
#   cmake -DPO_DIR=po -DRC_FILE=OUT.rc -DNUMBERS_FILE=OUT.inc
#         -P cmake/StringTables.cmake
#
# RC_FILE gets a STRINGTABLE in English, then one for each catalog's
# language; NUMBERS_FILE, the C++ initialisers of a table of each English
# text (the msgid, as written in the code) and its number in them. A text
# with a count (msgid_plural) has its plural form under the next number.
# A catalog's untranslated and fuzzy entries are given in English, as
# gettext gives them.
#
# CMake's lists would split or join texts at ';', '[', ']' and a backslash
# before a separator: these are kept as bytes 1, 2, 3 and 4 until the
# files are written.

cmake_minimum_required(VERSION 3.25)

string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
string(ASCII 4 backslash)

# The LANGUAGE statement of each catalog's language: Windows' primary and
# sub-language numbers.
set(language_ja "0x11, 0x01")  # Japanese (Japan)
set(language_en "0x09, 0x01")  # English (United States)

# The text an escaped po string stands for, its backslashes kept as byte
# 4: a backslash in a CMake list would escape the separator after it.
# gettext writes \\ \" \n \t; anything else is refused rather than misread.
function(po_unescape escaped out)
  string(REPLACE "\\\\" "${backslash}" text "${escaped}")
  string(REPLACE "\\n" "\n" text "${text}")
  string(REPLACE "\\t" "\t" text "${text}")
  string(REPLACE "\\\"" "\"" text "${text}")
  if(text MATCHES "\\\\")
    message(FATAL_ERROR "${po}: an escape other than \\\\ \\\" \\n \\t in \"${escaped}\"")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# `text` as the inside of a quoted string, a C++ literal's or a resource
# script's: the two escape alike but for a quote, written `quote` (\" in
# C++, doubled in a resource script).
function(literal_escape text quote out)
  string(REPLACE "\"" "${quote}" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "${backslash}" "\\\\" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Ends the entry being read, if any: its texts go to the catalog's
# variables, key_N (the English) and its forms.
macro(po_end_entry)
  if(reading)
    po_unescape("${msgid}" english)
    po_unescape("${msgid_plural}" english_plural)
    po_unescape("${msgstr_0}" form_0)
    po_unescape("${msgstr_1}" form_1)
    if(english STREQUAL "")
      set(header "${form_0}")
    else()
      if(fuzzy OR form_0 STREQUAL "")
        set(form_0 "${english}")
        set(form_1 "${english_plural}")
      endif()
      if(form_1 STREQUAL "")
        set(form_1 "${form_0}")
      endif()
      list(APPEND keys "${english}")
      set(plural_of_${entry_count} "${english_plural}")
      set(form_0_of_${entry_count} "${form_0}")
      set(form_1_of_${entry_count} "${form_1}")
      math(EXPR entry_count "${entry_count} + 1")
    endif()
  endif()
  set(reading FALSE)
  set(fuzzy FALSE)
  foreach(part msgid msgid_plural msgstr_0 msgstr_1)
    set(${part} "")
  endforeach()
  set(appending "")
endmacro()

# Reads `po` into lang_<LANG>_keys and, for each of its English texts,
# lang_<LANG>_<TEXT INDEX>_forms, in the parent's scope.
function(read_catalog po language)
  file(READ "${po}" content)
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "[" "${open_bracket}" content "${content}")
  string(REPLACE "]" "${close_bracket}" content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(keys "")
  set(entry_count 0)
  set(reading FALSE)
  set(header "")
  po_end_entry()
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      po_end_entry()
      if(line MATCHES "^#,.*fuzzy")
        set(fuzzy TRUE)
      endif()
    elseif(line MATCHES "^msgid \"(.*)\"$")
      if(reading)
        po_end_entry()  # an entry right after the last, with no comment or blank between
      endif()
      set(reading TRUE)
      set(msgid "${CMAKE_MATCH_1}")
      set(appending msgid)
    elseif(line MATCHES "^msgid_plural \"(.*)\"$")
      set(msgid_plural "${CMAKE_MATCH_1}")
      set(appending msgid_plural)
    elseif(line MATCHES "^msgstr \"(.*)\"$")
      set(msgstr_0 "${CMAKE_MATCH_1}")
      set(appending msgstr_0)
    elseif(line MATCHES "^msgstr${open_bracket}0${close_bracket} \"(.*)\"$")
      set(msgstr_0 "${CMAKE_MATCH_1}")
      set(appending msgstr_0)
    elseif(line MATCHES "^msgstr${open_bracket}1${close_bracket} \"(.*)\"$")
      set(msgstr_1 "${CMAKE_MATCH_1}")
      set(appending msgstr_1)
    elseif(line MATCHES "^\"(.*)\"$" AND NOT appending STREQUAL "")
      string(APPEND ${appending} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*$")
      po_end_entry()
    else()
      message(FATAL_ERROR "${po}: a line this script does not read (msgctxt, a third plural "
                          "form?): ${line}")
    endif()
  endforeach()
  po_end_entry()

  # Windows' tables hold the forms English has, one or two: a language of
  # more forms needs rtl/messages-win32.cpp to know its rule.
  string(REGEX MATCH "Plural-Forms: *nplurals=([0-9]+)" found "${header}")
  if(found AND NOT CMAKE_MATCH_1 MATCHES "^[12]$")
    message(FATAL_ERROR "${po}: ${CMAKE_MATCH_1} plural forms; the string tables hold one or two")
  endif()

  set(lang_${language}_keys "${keys}" PARENT_SCOPE)
  set(index 0)
  foreach(key IN LISTS keys)
    set(lang_${language}_${index}_plural "${plural_of_${index}}" PARENT_SCOPE)
    set(lang_${language}_${index}_form_0 "${form_0_of_${index}}" PARENT_SCOPE)
    set(lang_${language}_${index}_form_1 "${form_1_of_${index}}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

foreach(required PO_DIR RC_FILE NUMBERS_FILE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "StringTables.cmake needs -D${required}=...")
  endif()
endforeach()

file(GLOB catalogs "${PO_DIR}/*.po")
list(SORT catalogs)

# Every catalog's texts; the English ones, and their numbers, in the order
# of the first catalog that has them.
set(languages "")
set(english_keys "")
foreach(po IN LISTS catalogs)
  get_filename_component(language "${po}" NAME_WE)
  if(NOT DEFINED language_${language})
    message(FATAL_ERROR "${po}: no Windows language number for '${language}': add it to "
                        "cmake/StringTables.cmake")
  endif()
  read_catalog("${po}" ${language})
  list(APPEND languages ${language})
  set(index 0)
  foreach(key IN LISTS lang_${language}_keys)
    list(FIND english_keys "${key}" known)
    if(known EQUAL -1)
      list(APPEND english_keys "${key}")
      list(LENGTH english_keys count)
      math(EXPR known "${count} - 1")
      set(english_plural_${known} "${lang_${language}_${index}_plural}")
    endif()
    set(form_0_${language}_${known} "${lang_${language}_${index}_form_0}")
    set(form_1_${language}_${known} "${lang_${language}_${index}_form_1}")
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()

set(numbers "// Made by cmake/StringTables.cmake from po/*.po; do not edit.\n")
set(english_table "")
set(next_id 1)
set(index 0)
foreach(key IN LISTS english_keys)
  set(id_${index} ${next_id})
  set(plural "${english_plural_${index}}")
  literal_escape("${key}" "\\\"" escaped)
  if(plural STREQUAL "")
    string(APPEND numbers "{\"${escaped}\", ${next_id}, false},\n")
    math(EXPR next_id "${next_id} + 1")
  else()
    string(APPEND numbers "{\"${escaped}\", ${next_id}, true},\n")
    math(EXPR next_id "${next_id} + 2")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

# One table a language, English first: where the user's language has no
# table, Windows falls back to English before any other.
set(rc "// Made by cmake/StringTables.cmake from po/*.po; do not edit.\n#pragma code_page(65001)\n")
foreach(language en ${languages})
  string(APPEND rc "\nLANGUAGE ${language_${language}}\nSTRINGTABLE\nBEGIN\n")
  set(index 0)
  foreach(key IN LISTS english_keys)
    set(plural "${english_plural_${index}}")
    if(NOT language STREQUAL "en" AND DEFINED form_0_${language}_${index})
      set(singular "${form_0_${language}_${index}}")
      set(plural_form "${form_1_${language}_${index}}")
    else()
      set(singular "${key}")  # English, or a text this catalog lacks
      set(plural_form "${plural}")
    endif()
    literal_escape("${singular}" "\"\"" escaped)
    string(APPEND rc "  ${id_${index}}, \"${escaped}\"\n")
    if(NOT plural STREQUAL "")
      math(EXPR plural_id "${id_${index}} + 1")
      literal_escape("${plural_form}" "\"\"" escaped)
      string(APPEND rc "  ${plural_id}, \"${escaped}\"\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND rc "END\n")
endforeach()

foreach(output rc numbers)
  string(REPLACE "${semicolon}" ";" ${output} "${${output}}")
  string(REPLACE "${open_bracket}" "[" ${output} "${${output}}")
  string(REPLACE "${close_bracket}" "]" ${output} "${${output}}")
endforeach()
file(WRITE "${RC_FILE}" "${rc}")
file(WRITE "${NUMBERS_FILE}" "${numbers}")
