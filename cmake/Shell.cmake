# The GTK/WebKitGTK program: library morvane_shell (src/shell without main.cpp), the executable `morvane` inside
# the bundle build/Morvane.app, the embedded interface (ui/out) and the installation tree.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/morvane CACHE PATH "Installation prefix" FORCE)
endif()

set(morvane_bundle ${CMAKE_BINARY_DIR}/Morvane.app)
set(morvane_tools yt-dlp ffmpeg ffprobe)

# Embedded interface: every file of ui/out becomes one .incbin in a generated assembly file plus a row of a
# generated C++ table. The glob re-runs at every build, so new or removed files re-configure; the files themselves
# are dependencies, so a changed file regenerates and re-assembles.
set(ui_out ${CMAKE_SOURCE_DIR}/ui/out)
file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${ui_out}/*)
set(assets_dir ${CMAKE_BINARY_DIR}/generated/shell)
# The digest of the file list is part of the command, so removing a file (which leaves every remaining input older
# than the outputs) also regenerates the table.
string(MD5 ui_files_digest "${ui_files}")
add_custom_command(
  OUTPUT ${assets_dir}/ui_assets.s ${assets_dir}/ui_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DROOT=${ui_out} -DOUT_DIR=${assets_dir} -DFILES_DIGEST=${ui_files_digest}
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${ui_files} ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  COMMENT "Embedding the interface (${ui_out})"
  VERBATIM)
set_source_files_properties(${assets_dir}/ui_assets.s PROPERTIES OBJECT_DEPENDS "${ui_files}")

file(GLOB_RECURSE shell_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
list(FILTER shell_srcs EXCLUDE REGEX "/main\\.cpp$")
# The test hooks go only into the test program (cmake/ShellGuiTests.cmake), never into the library or `morvane`.
list(FILTER shell_srcs EXCLUDE REGEX "/src/shell/test_hooks/")
add_library(morvane_shell STATIC ${shell_srcs} ${assets_dir}/ui_assets.s ${assets_dir}/ui_assets.cpp)
target_include_directories(morvane_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(morvane_shell PUBLIC morvane_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR)

add_executable(morvane ${CMAKE_SOURCE_DIR}/src/shell/main.cpp)
target_link_libraries(morvane PRIVATE morvane_shell)
set_target_properties(morvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${morvane_bundle}/Contents/MacOS)

# The tools the bundle lookup finds: links to Debian's own.
file(MAKE_DIRECTORY ${morvane_bundle}/Contents/Resources/bin)
foreach(tool ${morvane_tools})
  file(CREATE_LINK /usr/bin/${tool} ${morvane_bundle}/Contents/Resources/bin/${tool} SYMBOLIC)
endforeach()

# Installation: the same bundle tree under the prefix, a launcher and a desktop entry.
install(TARGETS morvane RUNTIME DESTINATION Morvane.app/Contents/MacOS)
foreach(tool ${morvane_tools})
  install(CODE "
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Morvane.app/Contents/Resources/bin\")
    file(MAKE_DIRECTORY \"\${dir}\")
    file(REMOVE \"\${dir}/${tool}\")
    file(CREATE_LINK /usr/bin/${tool} \"\${dir}/${tool}\" SYMBOLIC)
    message(STATUS \"Installing: \${dir}/${tool} -> /usr/bin/${tool}\")")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/morvane-launcher.sh.in ${CMAKE_BINARY_DIR}/install/morvane @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/morvane DESTINATION bin)
# The desktop entry names the launcher by its absolute path, so it is written with the prefix of this installation.
install(CODE "
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/morvane.desktop.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/morvane.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/morvane.desktop\")")

# Tests that need a display: one program run under xvfb-run. Added once the test setup is known.
if(MORVANE_BUILD_TESTS)
  cmake_language(DEFER CALL include ${CMAKE_SOURCE_DIR}/cmake/ShellGuiTests.cmake)
endif()
