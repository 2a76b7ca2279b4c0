find_package(GTest REQUIRED)
include(GoogleTest)

# One test program per layer folder under tests/; every *_test.cpp in it joins.
# tests/support holds helpers shared by all of them (temporary folders, media fixtures, loopback servers).
file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(morvane_test_support STATIC ${support_srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(morvane_test_support PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(morvane_test_support PUBLIC morvane_core GTest::gtest GTest::gmock)
target_compile_definitions(morvane_test_support PUBLIC
  MORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}" MORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

foreach(layer platform toolchain preview agent export shell)
  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*_test.cpp)
  if(test_srcs)
    add_executable(tests_${layer} ${test_srcs})
    target_link_libraries(tests_${layer} PRIVATE morvane_test_support GTest::gtest_main)
    if(layer STREQUAL "shell" AND TARGET morvane_shell)
      target_link_libraries(tests_${layer} PRIVATE morvane_shell)
    endif()
    gtest_discover_tests(tests_${layer} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endforeach()

# End-to-end checks of the real program (shell scripts under tests/e2e).
file(GLOB e2e_scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*_test.sh)
foreach(script ${e2e_scripts})
  get_filename_component(n ${script} NAME_WE)
  add_test(NAME e2e.${n} COMMAND bash ${script})
  set_tests_properties(e2e.${n} PROPERTIES TIMEOUT 600
    ENVIRONMENT "MORVANE_BUILD_DIR=${CMAKE_BINARY_DIR};MORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# Test tools that other suites run (the interface's end-to-end suite drives the real agent through this one).
add_executable(morvane_interface_relay ${CMAKE_SOURCE_DIR}/tests/tools/interface_relay.cpp)
target_link_libraries(morvane_interface_relay PRIVATE morvane_core)
