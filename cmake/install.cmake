# Installing the widget like other Linux programs (GNU directory names, so a packager's
# prefix and DESTDIR apply), and the Debian package built from that installation by CPack.
# Everything here is named after the application id, which is also the window's class.
include(GNUInstallDirs)

set(VELMORA_APP_ID "app.velmora.velmorawidget")
set(VELMORA_PACKAGE "velmora-widget")
set(VELMORA_MAINTAINER "Velmora Labs <widget@velmora.app>")
set(linux_src ${CMAKE_SOURCE_DIR}/packaging/linux)
set(linux_out ${CMAKE_BINARY_DIR}/linux)
set(VELMORA_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELMORA_PACKAGE})

# --- Icons: the hicolor sizes rendered from the one drawing, its scalable copy and the
# symbolic tray icon. The tree is made afresh each time, so no stale size is installed.
# The script renders with rsvg-convert and names its package when it is missing.
add_custom_command(
  OUTPUT ${linux_out}/icons.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${linux_out}/icons
  COMMAND bash ${CMAKE_SOURCE_DIR}/host/icons/render_icons.sh hicolor ${linux_out}/icons
          ${VELMORA_APP_ID}
  COMMAND ${CMAKE_COMMAND} -E touch ${linux_out}/icons.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/host/icons/icon.svg ${CMAKE_SOURCE_DIR}/host/icons/icon-symbolic.svg
          ${CMAKE_SOURCE_DIR}/host/icons/render_icons.sh
  COMMENT "Rendering the hicolor icons")

# --- Manual page and changelog, compressed without a time stamp so that a rebuild gives
# the same bytes.
foreach(doc velmora_widget.1 changelog)
  add_custom_command(
    OUTPUT ${linux_out}/${doc}.gz
    COMMAND gzip -9 -n -c ${linux_src}/${doc} > ${linux_out}/${doc}.gz
    DEPENDS ${linux_src}/${doc}
    COMMENT "Compressing ${doc}")
endforeach()

# --- The licence in the machine-readable form distributions read: the project's own code
# under the MIT (Expat) licence, the carried font under the SIL Open Font License.
function(velmora_licence_paragraph out_var name file first_line)
  file(STRINGS ${file} lines ENCODING UTF-8)
  set(text "License: ${name}\n")
  set(started FALSE)
  foreach(line IN LISTS lines)
    if(NOT started AND line MATCHES "${first_line}")
      set(started TRUE)
    endif()
    if(started)
      string(STRIP "${line}" stripped)
      if(stripped STREQUAL "")
        string(APPEND text " .\n")
      else()
        string(APPEND text " ${line}\n")
      endif()
    endif()
  endforeach()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
file(READ ${CMAKE_SOURCE_DIR}/LICENSE mit_text)
string(REGEX REPLACE "\n\nThe heading font.*" "\n" mit_text "${mit_text}")
file(WRITE ${linux_out}/LICENSE.mit "${mit_text}")
velmora_licence_paragraph(expat_paragraph Expat ${linux_out}/LICENSE.mit "^Permission is hereby")
velmora_licence_paragraph(ofl_paragraph OFL-1.1 ${CMAKE_SOURCE_DIR}/app/fonts/OFL.txt "^PREAMBLE")
file(CONFIGURE OUTPUT ${linux_out}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Velmora Widget
Upstream-Contact: ${VELMORA_MAINTAINER}
Source: https://velmora.app/widget

Files: *
Copyright: 2026 Velmora Labs
License: Expat

Files: app/fonts/*
Copyright: 2018 The Crimson Pro Project Authors (https://github.com/Fonthausen/CrimsonPro)
License: OFL-1.1

${expat_paragraph}
${ofl_paragraph}")

add_custom_target(velmora_linux_files ALL
  DEPENDS ${linux_out}/icons.stamp ${linux_out}/velmora_widget.1.gz ${linux_out}/changelog.gz)

# --- Install rules.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS velmora_widget RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${linux_src}/${VELMORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_src}/${VELMORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${linux_out}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${linux_out}/velmora_widget.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${linux_out}/copyright ${linux_out}/changelog.gz DESTINATION ${VELMORA_DOCDIR})

# --- The Debian package: `make deb` builds it with the self-updater off, since the package
# manager updates what it installed (the updater could not replace files it does not own).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora Labs")
set(CPACK_PACKAGE_CONTACT ${VELMORA_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop widget showing how much of the year is left")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"A small see-through window that floats above other windows and shows the
whole weeks left in the year, the days to the end of the season and of the
year, and up to three dated events of your own. It has light and dark themes,
a translucent card, a concise view and a tray icon.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMORA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.app/widget")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries found by dpkg-shlibdeps: the colour emoji font that draws the page's
# pin, glasses, sun and moon controls (without it they show as empty boxes).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PROJECT_CONFIG_FILE ${linux_out}/cpack_checks.cmake)
file(CONFIGURE OUTPUT ${linux_out}/cpack_checks.cmake CONTENT
"cmake_policy(VERSION 3.25)
set(velmora_self_update @VELMORA_SELF_UPDATE@)
if(CPACK_GENERATOR STREQUAL \"DEB\" AND velmora_self_update)
  message(FATAL_ERROR \"a Debian package needs a build configured with -DVELMORA_SELF_UPDATE=OFF (make deb)\")
endif()
" @ONLY)
include(CPack)
