# Install layout and Debian package.
#
# "cmake --install <build dir>" puts everything below one prefix, by default
# /opt/quillmar: quillmar keeps QUILLMAR.CFG and its working files beside its
# executable, so a build from source gets a directory of its own:
#   <prefix>/quillmar, quillmar-status, quillmar-session   (the programs)
#   <prefix>/QUILLMAR.CFG.sample
#   <prefix>/contrib/crontab.example, logrotate.quillmar,
#                    quillmar-session.service, quillmar-session.timer,
#                    quillmar-binkd-hook.pl (binkd's perl-hooks file)
#   <prefix>/share/man/man1/quillmar.1, quillmar-status.1, quillmar-session.1
#
# "cpack -G DEB" in the build directory builds quillmar_<version>-<revision>_
# <arch>.deb in Debian's file layout (cmake/DebLayout.cmake turns the staged
# tree into it):
#   /usr/lib/quillmar/<program>, linked from /usr/bin/<program>
#   /usr/lib/quillmar/QUILLMAR.CFG -> /etc/quillmar/QUILLMAR.CFG (conffile)
#   /usr/lib/quillmar/QUILLMAR.TMP, QUILLMAR.CNT -> /var/lib/quillmar/...
#   /usr/lib/systemd/system/quillmar-session.service, .timer (not enabled)
#   /etc/logrotate.d/quillmar (conffile), manual pages, /usr/share/doc/quillmar
#   /usr/share/quillmar/quillmar-binkd-hook.pl
# The maintainer scripts in cmake/debian give /var/lib/quillmar to binkd's
# user ftn (0750) when they make it, make the hook's directory
# /var/spool/ftn/quillmar-sent for ftn (0750), look after an enabled timer
# on remove and purge, and remove both directories on purge.

# The programs. Each is installed as <prefix>/<name>, in the package as
# /usr/lib/quillmar/<name> with the link /usr/bin/<name>, and its manual
# page man/<name>.1 goes along. A built program is a target of this project;
# a script lives in contrib/.
set(QUILLMAR_PROGRAM_TARGETS quillmar quillmar-status quillmar-request)
set(QUILLMAR_PROGRAM_SCRIPTS quillmar-session)

set(QUILLMAR_MAINTAINER
  "Quillmar maintainers <maintainers@users.noreply.c-seed-fd4de3e8.example>"
  CACHE STRING "Maintainer of the Debian package: name <address>")
# Debian revision of the package; the version is the project's.
set(QUILLMAR_DEB_REVISION 3)

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/quillmar CACHE PATH "Installation directory" FORCE)
endif()

set(quillmar_programs ${QUILLMAR_PROGRAM_TARGETS} ${QUILLMAR_PROGRAM_SCRIPTS})
foreach(target IN LISTS QUILLMAR_PROGRAM_TARGETS)
  install(TARGETS ${target} RUNTIME DESTINATION .)
endforeach()
foreach(script IN LISTS QUILLMAR_PROGRAM_SCRIPTS)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/contrib/${script} DESTINATION .)
endforeach()
foreach(name IN LISTS quillmar_programs)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/${name}.1)
    install(FILES ${PROJECT_SOURCE_DIR}/man/${name}.1 DESTINATION share/man/man1)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/contrib/QUILLMAR.CFG.sample DESTINATION .)
install(FILES
  ${PROJECT_SOURCE_DIR}/contrib/crontab.example
  ${PROJECT_SOURCE_DIR}/contrib/logrotate.quillmar
  ${PROJECT_SOURCE_DIR}/contrib/quillmar-session.timer
  ${PROJECT_SOURCE_DIR}/contrib/quillmar-binkd-hook.pl
  DESTINATION contrib)
# The service unit names the wrapper by its path: the installed one.
install(CODE "
  file(READ \"${PROJECT_SOURCE_DIR}/contrib/quillmar-session.service\" unit)
  string(REPLACE \"/usr/bin/quillmar-session\" \"\${CMAKE_INSTALL_PREFIX}/quillmar-session\" unit \"\${unit}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/contrib/quillmar-session.service\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/contrib/quillmar-session.service\" \"\${unit}\")
")

# The newest entry of the Debian changelog names the package's version.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quillmar \\(${PROJECT_VERSION}-${QUILLMAR_DEB_REVISION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog starts with \"${changelog_head}\", "
    "not with an entry for ${PROJECT_VERSION}-${QUILLMAR_DEB_REVISION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmar developers")
set(CPACK_PACKAGE_CONTACT "${QUILLMAR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLMAR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLMAR_DEB_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "FidoNet file request tracker for BSO mailers such as binkd")
set(CPACK_PACKAGE_DESCRIPTION
  "Remembers the file requests in a BinkleyTerm Style Outbound before a mail
session, checks afterwards which requested files arrived, and requests the
missing ones again a limited number of times. The quillmar-session script
runs it around one outgoing binkd session; a systemd timer (not enabled)
runs that every 30 minutes as binkd's user.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quillmar)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS binkd)
find_program(QUILLMAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILLMAR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
set(CPACK_STRIP_FILES ON)

set(quillmar_debian ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${quillmar_debian})
file(WRITE ${quillmar_debian}/conffiles
  "/etc/logrotate.d/quillmar\n/etc/quillmar/QUILLMAR.CFG\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
  ${PROJECT_SOURCE_DIR}/cmake/debian/prerm
  ${PROJECT_SOURCE_DIR}/cmake/debian/postrm
  ${quillmar_debian}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Read by cmake/DebLayout.cmake, which turns the staged /opt/quillmar tree
# into Debian's layout.
set(CPACK_QUILLMAR_PROGRAMS ${quillmar_programs})
set(CPACK_QUILLMAR_PROGRAM_TARGETS ${QUILLMAR_PROGRAM_TARGETS})
set(CPACK_QUILLMAR_STRIP ${CMAKE_STRIP})
set(CPACK_QUILLMAR_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebLayout.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")
include(CPack)
