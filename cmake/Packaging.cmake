# Installation layout and the Debian package (cpack -G DEB).
include(GNUInstallDirs)

install(TARGETS tarvoss RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The client reads its packet schema from beside the program.
if(EXISTS ${PROJECT_SOURCE_DIR}/src/packet_schema.json)
  install(FILES ${PROJECT_SOURCE_DIR}/src/packet_schema.json DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES data/org.tarvoss.Client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/org.tarvoss.Client.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/org.tarvoss.Client.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Manual pages go in compressed, as Debian wants them.
set(man_pages "")
foreach(page tarvoss.1 tarvoss-demo-server.1)
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/data/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/${page})
  list(APPEND man_pages ${gz})
endforeach()
add_custom_target(tarvoss_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvoss)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_VENDOR Tarvoss)
set(CPACK_PACKAGE_CONTACT "Tarvoss developers <developers@tarvoss.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Audio game client for the Tarvoss service, with a demo server")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvoss is played entirely by keyboard, speech and sound, for players who use a screen reader. \
This package holds the desktop client, its sound pack, and tarvoss-demo-server, a small dice game server to try it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time, so the computed dependencies cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0, libsndfile1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "speech-dispatcher, gnome-keyring, orca")
set(CPACK_STRIP_FILES ON)
include(CPack)
