# Installs the programs, the page and the Apache configuration in Debian's places, and makes a
# Debian package of them with CPack (scripts/package builds it with the prefix /usr). Included
# after every target is defined.
include(GNUInstallDirs)

# Debian's CGI directory, which the multiarch library directory is not.
set(GLIMMERPANE_CGI_DIR lib/cgi-bin)
set(GLIMMERPANE_PAGE_DIR ${CMAKE_INSTALL_DATADIR}/glimmerpane/page)
# With the prefix /usr this is /etc/apache2/conf-available, where a2enconf looks.
set(GLIMMERPANE_APACHE_CONF ${CMAKE_INSTALL_FULL_SYSCONFDIR}/apache2/conf-available/glimmerpane.conf)

install(TARGETS glimmerpane glimmerpane-stream RUNTIME DESTINATION ${GLIMMERPANE_CGI_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/page/ DESTINATION ${GLIMMERPANE_PAGE_DIR})

# The configuration names the installed paths.
set(GLIMMERPANE_FULL_CGI_DIR ${CMAKE_INSTALL_PREFIX}/${GLIMMERPANE_CGI_DIR})
set(GLIMMERPANE_FULL_PAGE_DIR ${CMAKE_INSTALL_PREFIX}/${GLIMMERPANE_PAGE_DIR})
# The security headers come from the file the private server's template takes them from too:
# a line holding only the field becomes the file's lines, indented as that line is.
set(GLIMMERPANE_SECURITY_HEADERS_FILE ${PROJECT_SOURCE_DIR}/web/apache/security-headers.conf)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${GLIMMERPANE_SECURITY_HEADERS_FILE} ${PROJECT_SOURCE_DIR}/packaging/apache/glimmerpane.conf.in)
file(READ ${GLIMMERPANE_SECURITY_HEADERS_FILE} headers)
string(REGEX REPLACE "\n$" "" headers "${headers}")
file(READ ${PROJECT_SOURCE_DIR}/packaging/apache/glimmerpane.conf.in snippet)
string(REGEX MATCHALL "\n *@GLIMMERPANE_SECURITY_HEADERS@" places "${snippet}")
list(REMOVE_DUPLICATES places)
foreach(place IN LISTS places)
  string(REGEX REPLACE "^\n( *).*" "\\1" indent "${place}")
  string(REPLACE "\n" "\n${indent}" indented "${headers}")
  string(REPLACE "${place}" "\n${indent}${indented}" snippet "${snippet}")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/packaging/glimmerpane.conf.in "${snippet}")
configure_file(${PROJECT_BINARY_DIR}/packaging/glimmerpane.conf.in
  ${PROJECT_BINARY_DIR}/packaging/glimmerpane.conf @ONLY)
get_filename_component(GLIMMERPANE_APACHE_CONF_DIR ${GLIMMERPANE_APACHE_CONF} DIRECTORY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/glimmerpane.conf
  DESTINATION ${GLIMMERPANE_APACHE_CONF_DIR})
# The stream's runtime folder, made for www-data at every boot (and by postinst at install):
# in /run, which only root writes, no other user can make it first.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles/glimmerpane.conf
  DESTINATION lib/tmpfiles.d)
# Not started for every user of the machine: the user whose display is shown copies it into
# ~/.config/autostart.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/autostart/glimmerpane-display-grant.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/glimmerpane/autostart)

# The Debian documentation: the copyright file, the changelog compressed as Debian has it
# (gzip -9n: no name or time in the header), and the copyright files of the libraries linked
# in, whose licences ask that their notices go with the programs.
set(GLIMMERPANE_MAINTAINER "Glimmerpane maintainers <maintainers@glimmerpane.invalid>" CACHE STRING
  "The package's maintainer, as NAME <ADDRESS>; the default names no real address")
set(GLIMMERPANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/glimmerpane)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${PROJECT_BINARY_DIR}/packaging/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog.Debian
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the changelog: ${status}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
  ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz DESTINATION ${GLIMMERPANE_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME glimmerpane)

# The source package and version of each library linked in, from the package that holds its
# archive, for Built-Using.
set(GLIMMERPANE_BUILT_USING "")
find_program(GLIMMERPANE_DPKG_QUERY dpkg-query)
if(GLIMMERPANE_STATIC_LIBRARIES AND GLIMMERPANE_DPKG_QUERY)
  set(sources "")
  set(copyrights "")
  foreach(name xcb_xfixes xcb_damage xcb_shm xcb Xau Xdmcp jpeg)
    get_filename_component(archive ${GLIMMERPANE_STATIC_${name}} REALPATH)
    execute_process(COMMAND ${GLIMMERPANE_DPKG_QUERY} -S ${archive} OUTPUT_VARIABLE owner
      RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX MATCH "^[^:, ]+" owner "${owner}")
    set(source "")
    if(status EQUAL 0 AND owner)
      execute_process(COMMAND ${GLIMMERPANE_DPKG_QUERY} -W
        "-f=\${source:Package} (= \${source:Version})" ${owner} OUTPUT_VARIABLE source)
    endif()
    if(NOT source)
      message(WARNING "no Debian package holds ${archive}: the package has no Built-Using")
      set(sources "")
      set(copyrights "")
      break()
    endif()
    string(REGEX MATCH "^[^ ]+" source_name "${source}")
    if(NOT source IN_LIST sources)
      list(APPEND sources "${source}")
      list(APPEND copyrights "/usr/share/doc/${owner}/copyright=${source_name}")
    endif()
  endforeach()
  foreach(copyright IN LISTS copyrights)
    string(REPLACE "=" ";" copyright "${copyright}")
    list(GET copyright 0 file)
    list(GET copyright 1 source_name)
    install(FILES ${file} DESTINATION ${GLIMMERPANE_DOC_DIR} RENAME copyright.${source_name})
  endforeach()
  list(SORT sources)
  list(JOIN sources ", " GLIMMERPANE_BUILT_USING)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimmerpane)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${GLIMMERPANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live view of this machine's screen on a web page, through Apache")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Glimmerpane captures the screen at each request, mouse cursor included:
the X11 screen, or the main output of a wlroots Wayland compositor. As a
CGI program under Apache it redraws the capture at the size asked for and
answers with a JPEG; glimmerpane-stream sends the screen as it changes, and
the page at /glimmerpane/ shows it live. Only this machine may watch until
the configuration says otherwise.")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The symbol tables go; the Release build the package is made from has no debugging
# information to keep apart.
set(CPACK_STRIP_FILES ON)
# The libraries come from what the programs load (libc6, with its version; with
# GLIMMERPANE_STATIC_LIBRARIES off also libxcb1, libxcb-xfixes0, libxcb-damage0, libxcb-shm0,
# libxau6 and libjpeg62-turbo); the web server, the grant's xhost and libwayland-client0 are
# named here. The programs load libwayland-client only for a Wayland display, with dlopen, where
# shlibdeps does not look; 1.20 brought wl_proxy_marshal_array_flags.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "apache2, libwayland-client0 (>= 1.20.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "x11-xserver-utils")
# An operator's changes to the configuration survive an upgrade; the maintainer scripts turn
# it off at removal the way Debian's Apache packages do.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "${GLIMMERPANE_APACHE_CONF}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack writes no Built-Using field: the package is given it once made, by a script that CPack
# runs from CMake 3.19 on.
if(GLIMMERPANE_BUILT_USING AND CMAKE_VERSION VERSION_LESS 3.19)
  message(WARNING "CMake ${CMAKE_VERSION} runs no script after CPack: the package has no Built-Using")
elseif(GLIMMERPANE_BUILT_USING)
  set(CPACK_GLIMMERPANE_BUILT_USING "${GLIMMERPANE_BUILT_USING}")
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebBuiltUsing.cmake)
endif()
include(CPack)
