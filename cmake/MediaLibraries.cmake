# The FFmpeg series and libraries as src/binding/entry_point_list.h lists them,
# for CMake and for shell scripts:
#   include(cmake/MediaLibraries.cmake)  sets MEDIAMETA_FFMPEG_SERIES (newest first),
#                                        MEDIAMETA_MEDIA_LIBRARIES and, for each
#                                        series S, MEDIAMETA_SERIES_<S>_RELEASE,
#                                        MEDIAMETA_LINUX_LIBRARY_FILES_<S> and
#                                        MEDIAMETA_WINDOWS_LIBRARY_FILES_<S>
#   cmake -D MEDIAMETA_PRINT=series -P cmake/MediaLibraries.cmake
#                                        prints "SERIES RELEASE" a line
#   cmake -D MEDIAMETA_PRINT=linux|windows -D MEDIAMETA_SERIES=S -P cmake/MediaLibraries.cmake
#                                        prints that series' file names, one a line
set(_media_list ${CMAKE_CURRENT_LIST_DIR}/../src/binding/entry_point_list.h)
set(_media_series_line "X\\(([0-9]+), \"([^\"]+)\", ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+), ([0-9]+)\\)")
set(_media_library_line "X\\(([A-Za-z]+), \"([a-z]+)\"\\)")
# Matched in the whole text: a line's trailing backslash would escape a list's ";".
file(READ ${_media_list} _media_text)
string(REGEX MATCHALL "${_media_library_line}" _media_rows "${_media_text}")
set(MEDIAMETA_MEDIA_LIBRARIES)
set(_media_stems)
foreach(_media_row IN LISTS _media_rows)
  string(REGEX MATCH "${_media_library_line}" _ "${_media_row}")
  list(APPEND MEDIAMETA_MEDIA_LIBRARIES ${CMAKE_MATCH_1})
  list(APPEND _media_stems ${CMAKE_MATCH_2})
endforeach()
string(REGEX MATCHALL "${_media_series_line}" _media_rows "${_media_text}")
set(MEDIAMETA_FFMPEG_SERIES)
foreach(_media_row IN LISTS _media_rows)
  string(REGEX MATCH "${_media_series_line}" _ "${_media_row}")
  set(_media_series ${CMAKE_MATCH_1})
  list(APPEND MEDIAMETA_FFMPEG_SERIES ${_media_series})
  set(MEDIAMETA_SERIES_${_media_series}_RELEASE ${CMAKE_MATCH_2})
  set(MEDIAMETA_LINUX_LIBRARY_FILES_${_media_series})
  set(MEDIAMETA_WINDOWS_LIBRARY_FILES_${_media_series})
  set(_media_majors ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6} ${CMAKE_MATCH_7})
  foreach(_media_stem _media_major IN ZIP_LISTS _media_stems _media_majors)
    list(APPEND MEDIAMETA_LINUX_LIBRARY_FILES_${_media_series} lib${_media_stem}.so.${_media_major})
    list(APPEND MEDIAMETA_WINDOWS_LIBRARY_FILES_${_media_series} ${_media_stem}-${_media_major}.dll)
  endforeach()
endforeach()
list(LENGTH MEDIAMETA_MEDIA_LIBRARIES _media_count)
if(NOT _media_count EQUAL 5 OR NOT MEDIAMETA_FFMPEG_SERIES)
  message(FATAL_ERROR "No series or not five library lines in ${_media_list}")
endif()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_media_list})
elseif(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(MEDIAMETA_PRINT STREQUAL "series")
    set(_media_lines)
    foreach(_media_series IN LISTS MEDIAMETA_FFMPEG_SERIES)
      list(APPEND _media_lines "${_media_series} ${MEDIAMETA_SERIES_${_media_series}_RELEASE}")
    endforeach()
    list(JOIN _media_lines "\n" _media_output)
  elseif(MEDIAMETA_PRINT MATCHES "^(linux|windows)$" AND DEFINED MEDIAMETA_SERIES_${MEDIAMETA_SERIES}_RELEASE)
    string(TOUPPER ${MEDIAMETA_PRINT} _media_platform)
    list(JOIN MEDIAMETA_${_media_platform}_LIBRARY_FILES_${MEDIAMETA_SERIES} "\n" _media_output)
  else()
    message(FATAL_ERROR "usage: cmake -D MEDIAMETA_PRINT=series -P ${CMAKE_CURRENT_LIST_FILE}\n"
                        "       cmake -D MEDIAMETA_PRINT=linux|windows -D MEDIAMETA_SERIES=S -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  # message() writes to standard error; the files go to standard output.
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_media_output}")
endif()
