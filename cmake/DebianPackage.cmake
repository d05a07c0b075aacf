# The Debian package (scripts/package.sh): one package under /usr. FFmpeg is
# loaded by name, not linked, so its packages are named by the caller
# (MEDIAMETA_DEB_DEPENDS); dpkg-shlibdeps adds what the command links.
# Included by the top CMakeLists.txt with MEDIAMETA_DEBIAN_PACKAGE on.
set(debian_doc ${CMAKE_INSTALL_DATADIR}/doc/mediameta)
set(debian_out ${PROJECT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_out})
add_custom_command(OUTPUT ${debian_out}/mediameta.1.gz ${debian_out}/changelog.gz
  COMMAND gzip -9nc ${MEDIAMETA_MANUAL_PAGE} > ${debian_out}/mediameta.1.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/share/debian/changelog > ${debian_out}/changelog.gz
  DEPENDS ${MEDIAMETA_MANUAL_PAGE} ${PROJECT_SOURCE_DIR}/share/debian/changelog VERBATIM)
add_custom_target(debian_files ALL DEPENDS ${debian_out}/mediameta.1.gz ${debian_out}/changelog.gz)
add_dependencies(debian_files manual_page)  # the page is generated in tools/
install(FILES ${debian_out}/mediameta.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's copyright format: the licence text indented, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(STRIP "${license_text}" license_text)
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(READ ${PROJECT_SOURCE_DIR}/share/debian/copyright copyright_head)
file(READ ${PROJECT_SOURCE_DIR}/share/debian/copyright-player copyright_player)
file(WRITE ${debian_out}/copyright "${copyright_head} ${license_text}\n${copyright_player}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/share/debian/copyright
  ${PROJECT_SOURCE_DIR}/share/debian/copyright-player)
install(FILES ${debian_out}/changelog.gz ${debian_out}/copyright DESTINATION ${debian_doc})

set(MEDIAMETA_DEB_DEPENDS "" CACHE STRING "Depends of the FFmpeg packages the library loads")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mediameta)
set(CPACK_PACKAGE_VENDOR "the mediameta developers")
set(CPACK_PACKAGE_CONTACT "mediameta maintainers <maintainers@users.noreply.c-seed-04dc84ea.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media file metadata and video thumbnails through FFmpeg")
set(CPACK_PACKAGE_DESCRIPTION "A small shared library with a flat C interface that tells a host what a media
file holds (format, streams, length, tags) and draws a still thumbnail from its
video, loading FFmpeg at run time. With the mediameta command, which also fills
the desktop's shared thumbnail cache, and an entry that lets file managers use
it for video thumbnails.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${MEDIAMETA_DEB_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Debian wants ldconfig run by trigger (CPack's maintainer scripts call it too).
# postinst says how a user enables the desktop entry.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/share/debian/triggers ${PROJECT_SOURCE_DIR}/share/debian/postinst)
set(CPACK_STRIP_FILES ON)
include(CPack)
