# Install-time part of the installation (cmake/Shell.cmake sets the three morvane_* variables before it): the
# bundle's tool links, copied from the built bundle, and the desktop entry, which names the launcher by its
# absolute path and so is written with this installation's prefix.

foreach(tool yt-dlp ffmpeg ffprobe)
  file(READ_SYMLINK "${morvane_built_tools}/${tool}" target)
  file(MAKE_DIRECTORY "${morvane_installed_tools}")
  file(REMOVE "${morvane_installed_tools}/${tool}")
  file(CREATE_LINK "${target}" "${morvane_installed_tools}/${tool}" SYMBOLIC)
  message(STATUS "Installing: ${morvane_installed_tools}/${tool} -> ${target}")
endforeach()

# Exec= takes the launcher as one quoted argument: inside the quotes \ " ` $ get a backslash, every backslash of the
# result is doubled for the desktop entry's string rules, and % is written %%.
set(exec "${CMAKE_INSTALL_PREFIX}/bin/morvane")
string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
string(REPLACE "\"" "\\\\\"" exec "${exec}")
string(REPLACE "`" "\\\\`" exec "${exec}")
string(REPLACE "$" "\\\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(MORVANE_EXEC "\"${exec}\"")
set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/morvane.desktop")
configure_file("${morvane_desktop_template}" "${entry}" @ONLY)
message(STATUS "Installing: ${entry}")
