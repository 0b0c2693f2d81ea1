# Small helpers shared by every deliverable's CMakeLists.

# tav_add_test(NAME SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, its cases registered with CTest.
function(tav_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TAV_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# tav_add_benchmark(NAME SOURCES <files...> LIBS <targets...>)
# Google Benchmark executables land in <build>/bench, where `make bench` runs them.
function(tav_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# tav_add_fuzzer(NAME SOURCES <files...> LIBS <targets...> [RUNS <n>])
# The sources define LLVMFuzzerTestOneInput; corpus/NAME beside the calling CMakeLists.txt holds
# small real inputs of the parser (its seeds). A target that needs files on disk keeps them in a
# fuzz_temp_folder.h folder, removed when it ends. With TAV_FUZZ (clang) the target is a libFuzzer
# binary under sanitizers, run by `make fuzz` from its seeds (linked beside it as fuzz-seeds/NAME);
# otherwise it links a small driver that feeds it the seeds and RUNS (default 20000) inputs grown
# from them, run as a test.
function(tav_add_fuzzer name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;LIBS" ${ARGN})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "tav_add_fuzzer(${name}): every target needs its seeds in ${seeds}")
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} temp_folder)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  if(TAV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz-seeds)
    file(CREATE_LINK ${seeds} ${PROJECT_BINARY_DIR}/fuzz-seeds/${name} SYMBOLIC)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_smoke_driver.cpp)
    if(TAV_BUILD_TESTS)
      add_test(NAME ${name}.smoke COMMAND ${name} ${ARG_RUNS} ${seeds})
    endif()
  endif()
endfunction()

# tav_link_c_test_with_sanitizers(TARGET)
# A C program calling a C++ library: under the sanitizers it is linked as C++, which brings
# the C++ half of the sanitizer runtime that the library's checks call into.
function(tav_link_c_test_with_sanitizers target)
  if(TAV_SANITIZE)
    set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
endfunction()
