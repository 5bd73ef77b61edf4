# Installs the programs, the page and the Apache configuration in Debian's places, and makes a
# Debian package of them with CPack (scripts/package builds it with the prefix /usr). Included
# after every target is defined, so that the stream program is installed whenever it is built.
include(GNUInstallDirs)

# Debian's CGI directory, which the multiarch library directory is not.
set(GLIMMERPANE_CGI_DIR lib/cgi-bin)
set(GLIMMERPANE_PAGE_DIR ${CMAKE_INSTALL_DATADIR}/glimmerpane/page)
# With the prefix /usr this is /etc/apache2/conf-available, where a2enconf looks.
set(GLIMMERPANE_APACHE_CONF ${CMAKE_INSTALL_FULL_SYSCONFDIR}/apache2/conf-available/glimmerpane.conf)

install(TARGETS glimmerpane RUNTIME DESTINATION ${GLIMMERPANE_CGI_DIR})
if(TARGET glimmerpane-stream)
  install(TARGETS glimmerpane-stream RUNTIME DESTINATION ${GLIMMERPANE_CGI_DIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/page/ DESTINATION ${GLIMMERPANE_PAGE_DIR})

# The configuration names the installed paths.
set(GLIMMERPANE_FULL_CGI_DIR ${CMAKE_INSTALL_PREFIX}/${GLIMMERPANE_CGI_DIR})
set(GLIMMERPANE_FULL_PAGE_DIR ${CMAKE_INSTALL_PREFIX}/${GLIMMERPANE_PAGE_DIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/apache/glimmerpane.conf.in
  ${PROJECT_BINARY_DIR}/packaging/glimmerpane.conf @ONLY)
get_filename_component(GLIMMERPANE_APACHE_CONF_DIR ${GLIMMERPANE_APACHE_CONF} DIRECTORY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/glimmerpane.conf
  DESTINATION ${GLIMMERPANE_APACHE_CONF_DIR})
# Not started for every user of the machine: the user whose display is shown copies it into
# ~/.config/autostart.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/autostart/glimmerpane-display-grant.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/glimmerpane/autostart)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerpane)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Glimmerpane developers <glimmerpane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "the machine's screen on a web page, through Apache")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Glimmerpane captures the X11 screen with its cursor at each request, redraws it at the
size asked for and answers with a JPEG, as a CGI program under Apache. The page at
/glimmerpane/ shows it live. Only this machine may watch until the configuration says
otherwise.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The libraries come from what the programs load (libc6, with its version; with
# GLIMMERPANE_STATIC_LIBRARIES off also libxcb1, libxcb-xfixes0, libxcb-damage0, libxcb-shm0,
# libxau6 and libjpeg62-turbo); the web server, the grant's xhost and libwayland-client0 are
# named here. The programs load libwayland-client only for a Wayland display, with dlopen, where
# shlibdeps does not look; 1.20 brought wl_proxy_marshal_array_flags.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "apache2, libwayland-client0 (>= 1.20.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "x11-xserver-utils")
# An operator's changes to the configuration survive an upgrade.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "${GLIMMERPANE_APACHE_CONF}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
include(CPack)
