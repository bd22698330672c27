find_package(GTest REQUIRED)
include(GoogleTest)

# lumivane_use_qt_test_main(<target> <QCoreApplication|QApplication> [OFFSCREEN])
# Gives a test program the shared main (tests/support/QtTestMain.cpp) that makes a Qt
# application object of the given type before the tests run; OFFSCREEN puts it on Qt's
# offscreen platform.
function(lumivane_use_qt_test_main target app)
  cmake_parse_arguments(ARG "OFFSCREEN" "" "" ${ARGN})
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  target_compile_definitions(${target} PRIVATE LUMIVANE_QT_TEST_APP=${app})
  if(ARG_OFFSCREEN)
    target_compile_definitions(${target} PRIVATE LUMIVANE_QT_TEST_OFFSCREEN)
  endif()
endfunction()

# lumivane_add_test(<name> LABEL <label> [SERIAL] SOURCES <files...> LIBS <targets...> [ENV <k=v...>]
#                   [QT_MAIN <application type> [OFFSCREEN]])
# One executable per group of tests; every gtest case becomes its own ctest test. SERIAL
# runs its tests alone (timing or sound that a busy machine would spoil). QT_MAIN gives
# it the shared Qt test main (lumivane_use_qt_test_main). A test that calls GTEST_SKIP
# counts as skipped, not passed.
function(lumivane_add_test name)
  cmake_parse_arguments(ARG "SERIAL;OFFSCREEN" "LABEL;QT_MAIN" "SOURCES;LIBS;ENV" ${ARGN})
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main lumivane_warnings)
  if(ARG_QT_MAIN)
    set(offscreen)
    if(ARG_OFFSCREEN)
      set(offscreen OFFSCREEN)
    endif()
    lumivane_use_qt_test_main(${name} ${ARG_QT_MAIN} ${offscreen})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The properties go as one flat list of names and values: an empty value would drop out
  # of it and pair every later name with the value before it, so ENVIRONMENT is named only
  # with a value.
  set(properties LABELS "${ARG_LABEL}" TIMEOUT 300 RUN_SERIAL ${serial})
  if(ARG_ENV)
    list(APPEND properties ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
