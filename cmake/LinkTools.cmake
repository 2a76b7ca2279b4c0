# Links BUNDLE/Contents/Resources/bin/{yt-dlp,ffmpeg,ffprobe} to the tools found first on PATH now. A link that
# already points there is left alone.
#   cmake -DBUNDLE=<Morvane.app> -P LinkTools.cmake

set(bin "${BUNDLE}/Contents/Resources/bin")
file(MAKE_DIRECTORY "${bin}")
foreach(tool yt-dlp ffmpeg ffprobe)
  unset(found)
  find_program(found ${tool} NO_CACHE)
  if(NOT found)
    message(FATAL_ERROR "${tool} is not on PATH: install it (scripts/deps.sh) and build again")
  endif()
  set(current "")
  if(IS_SYMLINK "${bin}/${tool}")
    file(READ_SYMLINK "${bin}/${tool}" current)
  endif()
  if(NOT current STREQUAL found)
    file(REMOVE "${bin}/${tool}")
    file(CREATE_LINK "${found}" "${bin}/${tool}" SYMBOLIC)
    message(STATUS "Bundle: ${tool} -> ${found}")
  endif()
endforeach()
