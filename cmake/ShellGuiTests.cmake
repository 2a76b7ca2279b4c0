# Tests of the shell that need a display: tests/shell_gui/*_test.cpp form one program, run under xvfb-run with a
# real GTK window and web view. Included at the end of the top-level directory, after the test setup.
file(GLOB shell_gui_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell_gui/*_test.cpp)
if(shell_gui_srcs AND TARGET morvane_test_support)
  add_executable(tests_shell_gui ${shell_gui_srcs})
  target_link_libraries(tests_shell_gui PRIVATE morvane_shell morvane_test_support GTest::gtest_main)
  add_test(NAME shell_gui COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shell_gui/run_under_xvfb.sh
                                  $<TARGET_FILE:tests_shell_gui>)
  set_tests_properties(shell_gui PROPERTIES TIMEOUT 600)
endif()
