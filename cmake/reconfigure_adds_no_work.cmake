# Configuring a built tree again, as every `make build` does, must leave nothing to rebuild: a file
# the configure step rewrites with new content each time (a time stamp, say) would relink every
# target that depends on it. Work already pending before (a source edited since the last build)
# is not counted against it.
#   cmake -DBUILD_DIR=<ninja build folder> -P reconfigure_adds_no_work.cmake

function(pending_work out)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} -- -n
    OUTPUT_VARIABLE plan ERROR_VARIABLE plan RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ninja -n failed:\n${plan}")
  endif()
  string(REGEX MATCHALL "\\[[0-9]+/[0-9]+\\] [^\n]*" steps "${plan}")
  list(TRANSFORM steps REPLACE "^\\[[0-9]+/[0-9]+\\] " "")
  set(${out} "${steps}" PARENT_SCOPE)
endfunction()

pending_work(before)
execute_process(COMMAND ${CMAKE_COMMAND} ${BUILD_DIR} OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring again failed:\n${errors}")
endif()
pending_work(after)
list(REMOVE_ITEM after ${before})
if(after)
  list(JOIN after "\n  " added)
  message(FATAL_ERROR "configuring again left work to build:\n  ${added}")
endif()
