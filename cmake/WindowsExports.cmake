# The Windows DLL's export table and import library, derived from the one list
# of export names (MEDIAMETA_EXPORTS_DEF). Included by the top CMakeLists.txt
# after the mediameta target; leaves MEDIAMETA_EXPORTS (the .def's export
# lines) for the Windows tests.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Hosts look the functions up by their decorated names, which only the .def
  # file gives. ld's import library adds an underscore to each name
  # (__GetThumbnail@24), so a host linking it would look for an export the
  # DLL lacks; dlltool's maps each stdcall symbol to the decorated export of
  # the same spelling.
  set(dll_def ${MEDIAMETA_EXPORTS_DEF})
  set(derived_def ${PROJECT_BINARY_DIR}/mediameta-import.def)
  set(derived_entry "\\1@\\2 == _\\1@\\2")
  # Named as a bare file in its folder: dlltool names the archive's members after
  # the path it is given, which would make each build tree's library differ.
  add_custom_command(TARGET mediameta POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -d ${derived_def} -l $<TARGET_LINKER_FILE_NAME:mediameta>
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:mediameta>
    VERBATIM)
else()
  # x64 has one calling convention and no decoration: the same names, bare,
  # and ld's own import library names them right.
  set(dll_def ${PROJECT_BINARY_DIR}/mediameta-x64.def)
  set(derived_def ${dll_def})
  set(derived_entry "\\1")
endif()
file(STRINGS ${MEDIAMETA_EXPORTS_DEF} MEDIAMETA_EXPORTS REGEX "^ *_[A-Za-z]+@[0-9]+ =")
set(derived_text "LIBRARY mediameta.dll\nEXPORTS\n")
foreach(export IN LISTS MEDIAMETA_EXPORTS)
  string(REGEX REPLACE "^ *_([A-Za-z]+)@([0-9]+) =.*" "    ${derived_entry}\n" entry "${export}")
  string(APPEND derived_text "${entry}")
endforeach()
file(CONFIGURE OUTPUT ${derived_def} CONTENT "${derived_text}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MEDIAMETA_EXPORTS_DEF})
target_sources(mediameta PRIVATE ${dll_def})
