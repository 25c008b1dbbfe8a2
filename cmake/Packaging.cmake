# Installation layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

# The client is a game: Debian keeps games in /usr/games, their manual pages
# in section 6. The program finds its data (../share/tarvoss) and its web view
# module (../lib/tarvoss/modules) from its own folder, so any prefix works.
install(TARGETS tarvoss RUNTIME DESTINATION games)
# The packet schema lies with the sounds; the build tree keeps it beside the
# program as well (src/CMakeLists.txt), where the client looks first.
install(FILES ${PROJECT_SOURCE_DIR}/src/packet_schema.json DESTINATION ${CMAKE_INSTALL_DATADIR}/tarvoss)
install(FILES data/org.tarvoss.Client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/org.tarvoss.Client.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/org.tarvoss.Client.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Manual pages and the changelog go in compressed, as Debian wants them.
set(compressed "")
foreach(file tarvoss.6 tarvoss-demo-server.1 changelog)
  set(gz ${PROJECT_BINARY_DIR}/compressed/${file}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/data/${file} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/${file})
  list(APPEND compressed ${gz})
endforeach()
add_custom_target(tarvoss_compressed_files ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/compressed/tarvoss.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_BINARY_DIR}/compressed/tarvoss-demo-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/compressed/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvoss)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_VENDOR Tarvoss)
set(CPACK_PACKAGE_CONTACT "Tarvoss developers <developers@tarvoss.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audio game client for the Tarvoss service, with a demo server")
# Lines of the long description stay under 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvoss is played entirely by keyboard, speech and sound, for players who
use a screen reader. This package holds the desktop client, its sound pack,
and tarvoss-demo-server, a small dice game server to try it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL and libsndfile are opened at run time, so the computed dependencies
# cannot see them; libsamplerate (the mixer's resampler) is linked and named too.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libsndfile1, libsamplerate0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, gnome-keyring, orca")
set(CPACK_STRIP_FILES ON)
include(CPack)
