# Shared build settings and the helpers every library uses.

add_library(quorel_warnings INTERFACE)
target_compile_options(quorel_warnings INTERFACE -Wall -Wextra -Wpedantic)

add_library(quorel_sanitize INTERFACE)
if(QUOREL_SANITIZE STREQUAL "address")
  # g++ leaves float-cast-overflow out of "undefined": a NaN cast to an integer would pass silently.
  target_compile_options(quorel_sanitize INTERFACE -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(quorel_sanitize INTERFACE -fsanitize=address,undefined,float-cast-overflow)
elseif(QUOREL_SANITIZE STREQUAL "thread")
  target_compile_options(quorel_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quorel_sanitize INTERFACE -fsanitize=thread)
elseif(NOT QUOREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUOREL_SANITIZE must be address, thread or empty")
endif()

# Everything the ThreadSanitizer run needs: the concurrency test programs.
add_custom_target(quorel_tsan_tests)

# quorel_library(<name> [DEPS ...]): a static library from <folder>/src/**.cpp with the public
# include folder <folder>/include.
function(quorel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} quorel_sanitize PRIVATE ${ARG_PRIVATE_DEPS} quorel_warnings)
endfunction()

# quorel_tests(<executable> LABELS <label>... SOURCES <file>... [DEPS ...]): one GoogleTest program
# whose tests all carry the given CTest labels.
function(quorel_tests exe)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main quorel_warnings quorel_sanitize)
  include(GoogleTest)
  gtest_discover_tests(${exe}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${exe}_TESTS
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # Labels are set after discovery: a label list does not survive gtest_discover_tests' PROPERTIES.
  # SERIAL: tests in real time, which must not share the processors with other tests.
  set(serial "")
  if(ARG_SERIAL)
    set(serial " RUN_SERIAL TRUE")
  endif()
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\"${serial})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# quorel_test_folder(<library> <label>): the usual layout of a library's tests:
#   tests/*.cpp             -> <library>_tests, label <label>
#   tests/concurrency/*.cpp -> <library>_concurrency_tests, labels <label> and tsan
# Extra labels or dependencies go after DEPS.
function(quorel_test_folder lib label)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB plain CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  file(GLOB concurrent CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/concurrency/*.cpp")
  quorel_tests(${lib}_tests LABELS ${label} SOURCES ${plain} DEPS ${lib} ${ARG_DEPS})
  quorel_tests(${lib}_concurrency_tests LABELS ${label} tsan SOURCES ${concurrent} DEPS ${lib} ${ARG_DEPS})
  if(concurrent)
    add_dependencies(quorel_tsan_tests ${lib}_concurrency_tests)
  endif()
endfunction()
