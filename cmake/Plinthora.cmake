# plinthora_module(NAME [SOURCES ...] [DEPS ...] [PUBLIC_LIBS ...])
#   A library target plinthora_<NAME>; headers are included as "<module>/<file>.hpp"
#   from src/. Header-only modules pass no SOURCES.
function(plinthora_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PUBLIC_LIBS" ${ARGN})
  set(target plinthora_${name})
  if(M_SOURCES)
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    set(scope INTERFACE)
  endif()
  foreach(d IN LISTS M_DEPS)
    target_link_libraries(${target} ${scope} plinthora_${d})
  endforeach()
  if(M_PUBLIC_LIBS)
    target_link_libraries(${target} ${scope} ${M_PUBLIC_LIBS})
  endif()
endfunction()

# plinthora_test(NAME SOURCES ... [DEPS ...] [LIBS ...] [LABELS ...])
#   One GoogleTest binary; every test case becomes its own CTest test.
function(plinthora_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  foreach(d IN LISTS T_DEPS)
    target_link_libraries(${name} PRIVATE plinthora_${d})
  endforeach()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    PLINTHORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PLINTHORA_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}")
endfunction()

# plinthora_bench(NAME SOURCES ... [DEPS ...] [LIBS ...])
function(plinthora_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  foreach(d IN LISTS B_DEPS)
    target_link_libraries(${name} PRIVATE plinthora_${d})
  endforeach()
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE
    PLINTHORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PLINTHORA_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
endfunction()

# plinthora_fuzz(NAME SOURCES ... [DEPS ...] [SECONDS n] [ARGS ...])
#   A libFuzzer target, run briefly as a CTest test of the fuzz build.
function(plinthora_fuzz name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;DEPS;ARGS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  foreach(d IN LISTS F_DEPS)
    target_link_libraries(${name} PRIVATE plinthora_${d})
  endforeach()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/seeds/${name})
  set(dirs ${corpus})
  if(EXISTS ${seeds})
    list(APPEND dirs ${seeds})
  endif()
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 ${F_ARGS} ${dirs})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
