# Fails unless the calibration library's dynamic symbol table holds its C interface and nothing else.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIBRARY}")
endif()
set(expected
  calibengine_abi_version calibengine_build_time calibengine_cancel calibengine_cpu_budget_close
  calibengine_cpu_budget_open calibengine_create calibengine_create_from_text calibengine_destroy
  calibengine_embedded_axmap_json calibengine_embedded_seed_toml calibengine_feed_coil_rot
  calibengine_feed_stage12 calibengine_feed_stage3 calibengine_feed_stage4 calibengine_feed_stage5
  calibengine_finalize calibengine_last_error calibengine_result_toml calibengine_use_completed_profile
  calibengine_version)
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${symbols}")
set(found)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+ ([A-Za-z]) (.+)$" "\\1;\\2" parts "${line}")
  list(GET parts 0 type)
  list(GET parts 1 name)
  if(NOT type STREQUAL "T")
    message(FATAL_ERROR "unexpected export: ${type} ${name}")
  endif()
  list(APPEND found ${name})
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n  found    ${found}\n  expected ${expected}")
endif()
list(LENGTH found count)
message(STATUS "exactly the ${count} calibengine_ functions exported")
