# The private PulseAudio daemon that the tests with label "pulse" run against: one CTest fixture
# starts it in a folder of the build tree (its own XDG_RUNTIME_DIR and HOME), another stops it.
# The tests take the folder from a compile definition; run alone, they start a daemon themselves.
if(NOT TEST pulse_daemon_start)
  set(QUOREL_PULSE_DIR "${CMAKE_BINARY_DIR}/pulse-fixture" CACHE INTERNAL "")
  set(QUOREL_PULSE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/tests/pulse_daemon.sh" CACHE INTERNAL "")
  add_test(NAME pulse_daemon_start COMMAND ${QUOREL_PULSE_SCRIPT} start ${QUOREL_PULSE_DIR})
  add_test(NAME pulse_daemon_stop COMMAND ${QUOREL_PULSE_SCRIPT} stop ${QUOREL_PULSE_DIR})
  set_tests_properties(pulse_daemon_start PROPERTIES FIXTURES_SETUP pulse_daemon LABELS pulse
                       RESOURCE_LOCK pulse_daemon TIMEOUT 30)
  set_tests_properties(pulse_daemon_stop PROPERTIES FIXTURES_CLEANUP pulse_daemon LABELS pulse
                       RESOURCE_LOCK pulse_daemon TIMEOUT 30)
endif()

# quorel_pulse_tests(<executable> SOURCES <file>... DEPS ...): a GoogleTest program whose tests
# carry the label "pulse", need the daemon and run one at a time (they share its sinks).
function(quorel_pulse_tests exe)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${exe} ${ARG_SOURCES})
  target_include_directories(${exe} PRIVATE "${CMAKE_SOURCE_DIR}/platform/coreaudio/pulse/tests")
  target_compile_definitions(${exe} PRIVATE
    QUOREL_PULSE_DIR="${QUOREL_PULSE_DIR}" QUOREL_PULSE_SCRIPT="${QUOREL_PULSE_SCRIPT}")
  target_link_libraries(${exe} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main quorel_warnings
                        quorel_sanitize)
  include(GoogleTest)
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_LIST ${exe}_TESTS
    PROPERTIES TIMEOUT 60 WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_pulse.cmake")
  file(WRITE "${props_file}"
    "if(${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS pulse FIXTURES_REQUIRED pulse_daemon RESOURCE_LOCK pulse_daemon SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()
