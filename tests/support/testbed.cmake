# discover_testbed_tests(<target> <labels...>)
# Runs every test of <target> in a process of its own under umockdev's preload, which
# points libudev at the test's own test bed (testbed-run.sh). gtest_discover_tests would
# split a list of labels, so they are set once the test names are known.

function(discover_testbed_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/testbed-run.sh)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${target}." TEST_LIST ${target}_TESTS)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
