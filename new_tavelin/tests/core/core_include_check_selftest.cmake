# The core include check itself, on a small application folder written into SCRATCH_DIR: it names
# each planted include that lands in a service folder or core/controller/, with its line, lets
# core/controller/ and comments be, and passes once the planted file is gone.
#   cmake -DCHECK=<core_include_check.cmake> -DSCRATCH_DIR=<dir> -P core_include_check_selftest.cmake
set(app "${SCRATCH_DIR}/app")
set(core "${app}/core")
file(REMOVE_RECURSE "${app}")
foreach(header IN ITEMS core/users.h core/controller/app_controller.h glove/hand_worker.h glove/glove_link.h
                        view/hand_viz_sink.h)
  file(WRITE "${app}/${header}" "#pragma once\n")
endforeach()
file(WRITE "${core}/clean.h" "#pragma once\n#include \"core/app_paths.h\"\n// glove/ stays below: \"#include \\\"glove/x.h\\\"\" in a comment counts for nothing\n#include <array>\n#include \"users.h\"\n#include \"../core/users.h\"\n")
file(WRITE "${core}/controller/app_controller.cpp" "#include \"glove/hand_worker.h\"\n")
# Brackets, semicolons and a continued line before the includes: the reported lines must still
# be right.
file(WRITE "${core}/planted.cpp"
  "int table[2] = {1, 2}; int [[maybe_unused]] other;\n"
  "#include \"core/users.h\"\n"
  "#include \"glove/hand_worker.h\"\n"
  "\n"
  "  #  include <view/hand_viz_sink.h>\n"
  "#include \"../glove/hand_worker.h\"\n"
  "#include \"core/../view/hand_viz_sink.h\"\n"
  "#include \"core/controller/app_controller.h\"\n"
  "#define TWICE(x) \\\n"
  "  ((x) + (x))\n"
  "#include \"glove/glove_link.h\"\n")
set(planted_rows
  "planted.cpp:3: #include \"glove/hand_worker.h\""
  "planted.cpp:5: #  include <view/hand_viz_sink.h>"
  "planted.cpp:6: #include \"../glove/hand_worker.h\""
  "planted.cpp:7: #include \"core/../view/hand_viz_sink.h\""
  "planted.cpp:8: #include \"core/controller/app_controller.h\""
  "planted.cpp:11: #include \"glove/glove_link.h\"")

function(run_check out_rc out_text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCORE_DIR=${core} -DINCLUDE_DIRS=${app} -P "${CHECK}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

run_check(rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a planted include:\n${text}")
endif()
foreach(expected IN LISTS planted_rows)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not name '${expected}':\n${text}")
  endif()
endforeach()
foreach(unexpected IN ITEMS "clean.h" "app_controller.cpp" "planted.cpp:2" "planted.cpp:10")
  string(FIND "${text}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check named '${unexpected}', which may include what it does:\n${text}")
  endif()
endforeach()

file(REMOVE "${core}/planted.cpp")
run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the check failed a clean core/ folder:\n${text}")
endif()
