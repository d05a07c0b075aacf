# The FFmpeg libraries as src/binding/entry_point_list.h lists them, in
# load order, for CMake and for shell scripts:
#   include(cmake/MediaLibraries.cmake)  sets MEDIAMETA_MEDIA_LIBRARIES,
#                                        MEDIAMETA_LINUX_LIBRARY_FILES and
#                                        MEDIAMETA_WINDOWS_LIBRARY_FILES
#   cmake -D MEDIAMETA_PRINT=linux|windows -P cmake/MediaLibraries.cmake
#                                        prints those file names, one a line
set(_media_list ${CMAKE_CURRENT_LIST_DIR}/../src/binding/entry_point_list.h)
set(_media_line "X\\(([A-Za-z]+), \"([^\"]+)\", \"([^\"]+)\"\\)")
# Matched in the whole text: a line's trailing backslash would escape a list's ";".
file(READ ${_media_list} _media_text)
string(REGEX MATCHALL "${_media_line}" _media_rows "${_media_text}")
set(MEDIAMETA_MEDIA_LIBRARIES)
set(MEDIAMETA_LINUX_LIBRARY_FILES)
set(MEDIAMETA_WINDOWS_LIBRARY_FILES)
foreach(_media_row IN LISTS _media_rows)
  string(REGEX MATCH "${_media_line}" _ "${_media_row}")
  list(APPEND MEDIAMETA_MEDIA_LIBRARIES ${CMAKE_MATCH_1})
  list(APPEND MEDIAMETA_LINUX_LIBRARY_FILES ${CMAKE_MATCH_2})
  list(APPEND MEDIAMETA_WINDOWS_LIBRARY_FILES ${CMAKE_MATCH_3})
endforeach()
if(NOT MEDIAMETA_MEDIA_LIBRARIES)
  message(FATAL_ERROR "No library line in ${_media_list}")
endif()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_media_list})
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(MEDIAMETA_PRINT STREQUAL "linux")
    list(JOIN MEDIAMETA_LINUX_LIBRARY_FILES "\n" _media_files)
  elseif(MEDIAMETA_PRINT STREQUAL "windows")
    list(JOIN MEDIAMETA_WINDOWS_LIBRARY_FILES "\n" _media_files)
  else()
    message(FATAL_ERROR "usage: cmake -D MEDIAMETA_PRINT=linux|windows -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  # message() writes to standard error; the files go to standard output.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_media_files}")
endif()
