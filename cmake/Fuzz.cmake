# libFuzzer targets: one program per fuzz/*_fuzz.cpp, seeded from fuzz/corpus/<name>/. The update parsers live in
# the shell layer, whose library needs GTK; their sources are compiled in directly so that the targets need no window.
set(fuzz_update_srcs ${CMAKE_SOURCE_DIR}/src/shell/updates/manifest.cpp ${CMAKE_SOURCE_DIR}/src/shell/updates/version.cpp
                     ${CMAKE_SOURCE_DIR}/src/shell/updates/minisign.cpp)
file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
foreach(src ${fuzz_srcs})
  get_filename_component(n ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" n ${n})
  add_executable(fuzz_${n} ${src})
  target_include_directories(fuzz_${n} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fuzz_${n} PRIVATE morvane_core)
  target_link_options(fuzz_${n} PRIVATE -fsanitize=fuzzer)
  if(n MATCHES "^update_")
    target_sources(fuzz_${n} PRIVATE ${fuzz_update_srcs})
  endif()
endforeach()
