# The GTK/WebKitGTK program: library morvane_shell (src/shell without main.cpp), the executable `morvane` inside
# the bundle build/Morvane.app, the embedded interface (ui/out) and icons, and the installation tree.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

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

# Icons: drawn as SVG in src/shell/icons and rendered to PNG here. The program embeds the window icons and the tray
# icon under the names the configuration gives them; the installation gets the usual hicolor sizes.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icons_src ${CMAKE_SOURCE_DIR}/src/shell/icons)
set(icons_out ${CMAKE_BINARY_DIR}/generated/icons)
set(hicolor_pngs)
set(render_commands)
foreach(size 16 24 32 48 64 128 256 512)
  set(dir ${icons_out}/hicolor/${size}x${size}/apps)
  list(APPEND hicolor_pngs ${dir}/morvane.png)
  list(APPEND render_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
       COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/morvane.png ${icons_src}/morvane.svg)
endforeach()
set(embedded_dir ${icons_out}/embedded/icons)
set(embedded_pngs ${embedded_dir}/32x32.png ${embedded_dir}/128x128.png ${embedded_dir}/128x128@2x.png
                  ${embedded_dir}/tray-icon.png)
add_custom_command(
  OUTPUT ${hicolor_pngs} ${embedded_pngs}
  ${render_commands}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${embedded_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${icons_out}/hicolor/32x32/apps/morvane.png ${embedded_dir}/32x32.png
  COMMAND ${CMAKE_COMMAND} -E copy ${icons_out}/hicolor/128x128/apps/morvane.png ${embedded_dir}/128x128.png
  COMMAND ${CMAKE_COMMAND} -E copy ${icons_out}/hicolor/256x256/apps/morvane.png ${embedded_dir}/128x128@2x.png
  COMMAND ${RSVG_CONVERT} -w 64 -h 64 -o ${embedded_dir}/tray-icon.png ${icons_src}/tray-icon.svg
  DEPENDS ${icons_src}/morvane.svg ${icons_src}/tray-icon.svg
  COMMENT "Rendering the icons"
  VERBATIM)
add_custom_command(
  OUTPUT ${assets_dir}/icons_assets.s ${assets_dir}/icons_assets.cpp
  COMMAND ${CMAKE_COMMAND} -DROOT=${icons_out}/embedded -DOUT_DIR=${assets_dir} -DNAME=icons
          -DFUNCTION=embedded_icons -DHEADER=shell/icons.h -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${embedded_pngs} ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  COMMENT "Embedding the icons"
  VERBATIM)
set_source_files_properties(${assets_dir}/icons_assets.s PROPERTIES OBJECT_DEPENDS "${embedded_pngs}")

file(GLOB_RECURSE shell_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
list(FILTER shell_srcs EXCLUDE REGEX "/main\\.cpp$")
# The test hooks go only into the test program (cmake/ShellGuiTests.cmake), never into the library or `morvane`.
list(FILTER shell_srcs EXCLUDE REGEX "/src/shell/test_hooks/")
add_library(morvane_shell STATIC ${shell_srcs} ${assets_dir}/ui_assets.s ${assets_dir}/ui_assets.cpp
                                 ${assets_dir}/icons_assets.s ${assets_dir}/icons_assets.cpp)
target_include_directories(morvane_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(morvane_shell PUBLIC morvane_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::APPINDICATOR)

# The guards go beside a bundle's program, copied there each time it is linked.
function(morvane_copy_guards target bundle)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:morvane-tool-guard> ${bundle}/Contents/MacOS/
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:morvane-connect-guard> ${bundle}/Contents/MacOS/
    VERBATIM)
endfunction()

add_executable(morvane ${CMAKE_SOURCE_DIR}/src/shell/main.cpp)
target_link_libraries(morvane PRIVATE morvane_shell)
set_target_properties(morvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${morvane_bundle}/Contents/MacOS)
morvane_copy_guards(morvane ${morvane_bundle})

# The tools the bundle lookup finds: links to those first on PATH at build time, so a newer yt-dlp that the user
# installed (say with pipx into ~/.local/bin) wins over Debian's. Looked up at every build, never cached.
add_custom_target(morvane_tool_links ALL
  COMMAND ${CMAKE_COMMAND} -DBUNDLE=${morvane_bundle} -P ${CMAKE_SOURCE_DIR}/cmake/LinkTools.cmake
  VERBATIM)

# Installation: a launcher on PATH, the bundle below lib/morvane, a desktop entry and the icons where menus and icon
# themes look for them (the default prefix /usr/local, or ~/.local for one user).
set(morvane_bundle_dir lib/morvane)
install(TARGETS morvane morvane-tool-guard morvane-connect-guard
        RUNTIME DESTINATION ${morvane_bundle_dir}/Morvane.app/Contents/MacOS
        LIBRARY DESTINATION ${morvane_bundle_dir}/Morvane.app/Contents/MacOS)
# The installed bundle links the same tools as the built one.
install(CODE "
  set(morvane_built_tools \"${morvane_bundle}/Contents/Resources/bin\")
  set(morvane_installed_tools \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${morvane_bundle_dir}/Morvane.app/Contents/Resources/bin\")
  set(morvane_desktop_template \"${CMAKE_SOURCE_DIR}/cmake/morvane.desktop.in\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/InstallTree.cmake)
configure_file(${CMAKE_SOURCE_DIR}/cmake/morvane-launcher.sh.in ${CMAKE_BINARY_DIR}/install/morvane @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/morvane DESTINATION bin)
install(DIRECTORY ${icons_out}/hicolor DESTINATION share/icons)
install(FILES ${icons_src}/morvane.svg DESTINATION share/icons/hicolor/scalable/apps)

# Tests that need a display: one program run under xvfb-run. Added once the test setup is known.
if(MORVANE_BUILD_TESTS)
  cmake_language(DEFER CALL include ${CMAKE_SOURCE_DIR}/cmake/ShellGuiTests.cmake)
endif()
