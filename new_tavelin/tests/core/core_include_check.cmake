# Fails when a file directly in CORE_DIR includes a file of a service folder or of
# core/controller/: the records and helpers of core/ sit below the services, and only
# core/controller/ (and main.cpp) may reach them. Each include is resolved as the compiler
# does (a quoted one first beside the including file, then in INCLUDE_DIRS in order), and the
# folder it lands in is judged, so "../glove/x.h" or "core/../view/x.h" count as well. An
# include found nowhere is left to the compiler.
#   cmake -DCORE_DIR=<app>/core "-DINCLUDE_DIRS=<dir>;<dir>..." -P core_include_check.cmake
if(NOT IS_DIRECTORY "${CORE_DIR}")
  message(FATAL_ERROR "no folder CORE_DIR='${CORE_DIR}'")
endif()
get_filename_component(app_dir "${CORE_DIR}/.." ABSOLUTE)
set(service_folders glove view output calibration update mainwindow dialogs tactile)
list(JOIN service_folders "|" alternatives)
set(below_core "^((${alternatives})|core/controller)/")

# The file an include lands in, or "" when it is found nowhere.
function(resolve_include out delimiter name includer_dir)
  set(search_dirs ${INCLUDE_DIRS})
  if(delimiter STREQUAL "\"")
    list(PREPEND search_dirs "${includer_dir}")
  endif()
  foreach(dir IN LISTS search_dirs)
    get_filename_component(candidate "${name}" ABSOLUTE BASE_DIR "${dir}")
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

file(GLOB files LIST_DIRECTORIES false "${CORE_DIR}/*")
list(SORT files)
set(offences "")
foreach(file IN LISTS files)
  # Split into lines by hand: ";" and brackets would otherwise cut or join list items, and a
  # backslash ending a line would escape the ";" that ends it.
  file(READ "${file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\\\n" "\\ \n" text "${text}")
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      continue()
    endif()
    resolve_include(landed "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" "${CORE_DIR}")
    if(NOT landed)
      continue()
    endif()
    file(RELATIVE_PATH landed_in_app "${app_dir}" "${landed}")
    if(landed_in_app MATCHES "${below_core}")
      get_filename_component(name "${file}" NAME)
      string(STRIP "${line}" line)
      string(APPEND offences "\n  ${name}:${number}: ${line} (lands in ${landed_in_app})")
    endif()
  endforeach()
endforeach()
if(offences)
  message(FATAL_ERROR "core/ includes a service folder or core/controller/; such a file belongs in "
                      "core/controller/:${offences}")
endif()
