# discover_testbed_tests(<target> <labels...>)
# Runs every test of <target> in a process of its own under umockdev-wrapper, which points
# libudev at the test's own test bed. gtest_discover_tests would split list-valued
# properties, so labels and environment are set once the test names are known.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
set(TESTBED_TSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/tsan.supp)

function(discover_testbed_tests target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR /usr/bin/umockdev-wrapper)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${target}." TEST_LIST ${target}_TESTS)
  set(environment
    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${TESTBED_TSAN_SUPPRESSIONS}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${file}
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARGN}\" ENVIRONMENT \"${environment}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
