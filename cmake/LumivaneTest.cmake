find_package(GTest REQUIRED)
include(GoogleTest)

# lumivane_add_test(<name> LABEL <label> [SERIAL] SOURCES <files...> LIBS <targets...> [ENV <k=v...>])
# One executable per group of tests; every gtest case becomes its own ctest test. SERIAL
# runs its tests alone (timing or sound that a busy machine would spoil). A test that
# calls GTEST_SKIP counts as skipped, not passed.
function(lumivane_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "LABEL" "SOURCES;LIBS;ENV" ${ARGN})
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main lumivane_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "${ARG_ENV}" TIMEOUT 120 RUN_SERIAL ${serial}
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
