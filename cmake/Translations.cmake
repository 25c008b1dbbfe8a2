# The client's catalogs: po/<language>.po compiled into
# share/locale/<language>/LC_MESSAGES/tarvoss.mo under the build folder (the
# program finds them from its own folder: build/src/tarvoss reads
# build/share/locale) and installed into the system's locale folder.
include(GNUInstallDirs)
find_program(TARVOSS_MSGFMT msgfmt REQUIRED)
find_program(TARVOSS_XGETTEXT xgettext)
set(TARVOSS_LOCALE_BUILD_DIR ${PROJECT_BINARY_DIR}/share/locale)
file(GLOB TARVOSS_PO_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/po/*.po)
set(TARVOSS_MO_FILES "")
foreach(po IN LISTS TARVOSS_PO_FILES)
  get_filename_component(language ${po} NAME_WE)
  set(mo ${TARVOSS_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES/tarvoss.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TARVOSS_LOCALE_BUILD_DIR}/${language}/LC_MESSAGES
    COMMAND ${TARVOSS_MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the ${language} catalog")
  list(APPEND TARVOSS_MO_FILES ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
endforeach()
add_custom_target(tarvoss_catalogs ALL DEPENDS ${TARVOSS_MO_FILES})
# Built with the program, also when only the program is built (scripts/run).
add_dependencies(tarvoss tarvoss_catalogs)

# Every source that holds texts for the catalog, for the template and its test.
set(TARVOSS_XGETTEXT_KEYWORDS -k_ -kwxTRANSLATE -ktr -kN_ -kwxPLURAL:1,2 -ktr_n:1,2 -kwxGETTEXT_IN_CONTEXT:1c,2)
# `cmake --build build --target tarvoss_pot` writes po/tarvoss.pot again from
# the sources (then msgmerge each .po with it).
if(TARVOSS_XGETTEXT)
  add_custom_target(tarvoss_pot
    COMMAND bash ${PROJECT_SOURCE_DIR}/po/make-pot ${PROJECT_SOURCE_DIR}/po/tarvoss.pot
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Writing po/tarvoss.pot from the sources")
endif()
