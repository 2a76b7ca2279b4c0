# Tests of the shell that need a display: tests/shell_gui/*_test.cpp form one program, run under xvfb-run with a
# real GTK window and web view. Included at the end of the top-level directory, after the test setup.
file(GLOB shell_gui_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell_gui/*_test.cpp)
if(shell_gui_srcs AND TARGET morvane_test_support)
  add_executable(tests_shell_gui ${shell_gui_srcs})
  target_link_libraries(tests_shell_gui PRIVATE morvane_shell morvane_test_support GTest::gtest_main)
  add_test(NAME shell_gui COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shell_gui/run_under_xvfb.sh
                                  $<TARGET_FILE:tests_shell_gui> --gtest_filter=-Tray.*)
  set_tests_properties(shell_gui PROPERTIES TIMEOUT 600)
  # The tray's indicator lives for the whole process and its library does not survive the test's private session
  # bus going away under it: the tray runs in a process of its own.
  add_test(NAME shell_gui_tray COMMAND bash ${CMAKE_SOURCE_DIR}/tests/shell_gui/run_under_xvfb.sh
                                       $<TARGET_FILE:tests_shell_gui> --gtest_filter=Tray.*)
  set_tests_properties(shell_gui_tray PROPERTIES TIMEOUT 120)
endif()

# The real program with its test hooks (a script injected into the window), in a bundle of its own beside the
# shipped one so that nothing of it lands in Morvane.app or the installation.
set(test_hooks_bundle ${CMAKE_BINARY_DIR}/test-hooks/Morvane.app)
add_executable(morvane_test_hooks ${CMAKE_SOURCE_DIR}/src/shell/main.cpp
                                  ${CMAKE_SOURCE_DIR}/src/shell/test_hooks/inject_script.cpp)
target_compile_definitions(morvane_test_hooks PRIVATE MORVANE_TEST_HOOKS)
target_link_libraries(morvane_test_hooks PRIVATE morvane_shell)
set_target_properties(morvane_test_hooks PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_hooks_bundle}/Contents/MacOS)
morvane_copy_guards(morvane_test_hooks ${test_hooks_bundle})
file(MAKE_DIRECTORY ${test_hooks_bundle}/Contents/Resources/bin)
foreach(tool ${morvane_tools})
  file(CREATE_LINK /usr/bin/${tool} ${test_hooks_bundle}/Contents/Resources/bin/${tool} SYMBOLIC)
endforeach()
