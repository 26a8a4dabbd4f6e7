# The .def files' EXPORTS lines, made from the one list of the D2XX functions
# (src/d2xx_functions.h): d2xx_def_exports(<variable> <form>) sets
# <variable> to one line per function, in the list's order, indented as a
# .def's EXPORTS are:
#   DECORATED  NAME@N            the 32-bit import library's stdcall names
#   PLAIN      NAME              x64, one calling convention
#   ALIASED    NAME = NAME@N     the 32-bit DLL exporting its stdcall
#                                functions under their plain names
# The list is read again whenever it changes.
set(PPC405_D2XX_FUNCTIONS_HEADER ${CMAKE_CURRENT_LIST_DIR}/../src/d2xx_functions.h)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PPC405_D2XX_FUNCTIONS_HEADER})

function(d2xx_def_exports variable form)
  file(READ ${PPC405_D2XX_FUNCTIONS_HEADER} header)
  string(REGEX MATCHALL "X\\(FT_[A-Za-z]+, [0-9]+\\)" entries "${header}")
  if(NOT entries)
    message(FATAL_ERROR "no D2XX functions listed in ${PPC405_D2XX_FUNCTIONS_HEADER}")
  endif()
  set(lines "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^X\\((FT_[A-Za-z]+), ([0-9]+)\\)$" "\\1;\\2" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 bytes)
    if(form STREQUAL "DECORATED")
      string(APPEND lines "    ${name}@${bytes}\n")
    elseif(form STREQUAL "PLAIN")
      string(APPEND lines "    ${name}\n")
    elseif(form STREQUAL "ALIASED")
      string(APPEND lines "    ${name} = ${name}@${bytes}\n")
    else()
      message(FATAL_ERROR "d2xx_def_exports: no form ${form}")
    endif()
  endforeach()
  # configure_file ends the file with the last line's newline.
  string(REGEX REPLACE "\n$" "" lines "${lines}")
  set(${variable} "${lines}" PARENT_SCOPE)
endfunction()

# Writes <output> from the .def template <template>, its @D2XX_EXPORTS@ the
# lines of <form>.
function(d2xx_configure_def template output form)
  d2xx_def_exports(D2XX_EXPORTS ${form})
  configure_file(${template} ${output} @ONLY)
endfunction()
