# Install layout.
#
# "cmake --install <build dir>" puts everything below one prefix, by default
# /opt/quillmar: quillmar keeps QUILLMAR.CFG and its working files beside its
# executable, so a build from source gets a directory of its own:
#   <prefix>/quillmar, quillmar-status, quillmar-request, quillmar-session
#   <prefix>/QUILLMAR.CFG.sample
#   <prefix>/contrib/crontab.example, logrotate.quillmar,
#                    quillmar-session.service, quillmar-session.timer,
#                    quillmar-binkd-hook.pl (binkd's perl-hooks file)
#   <prefix>/share/man/man1/quillmar.1, quillmar-status.1, ...
#
# The Debian package (debian/, built with dpkg-buildpackage) installs the
# programs with the prefix /usr/lib/quillmar and puts the rest in Debian's
# places itself.

# The programs. Each is installed as <prefix>/<name> and its manual page
# man/<name>.1 goes along. A built program is a target of this project; a
# script lives in contrib/.
set(QUILLMAR_PROGRAM_TARGETS quillmar quillmar-status quillmar-request)
set(QUILLMAR_PROGRAM_SCRIPTS quillmar-session)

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

# The newest entry of the Debian changelog is a revision of this version.
set(quillmar_changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
if(EXISTS ${quillmar_changelog})
  file(STRINGS ${quillmar_changelog} changelog_head LIMIT_COUNT 1)
  string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
  if(NOT changelog_head MATCHES "^quillmar \\(${version_pattern}-[0-9]+\\) ")
    message(FATAL_ERROR "debian/changelog starts with \"${changelog_head}\", "
      "not with an entry for ${PROJECT_VERSION}-<revision>")
  endif()
endif()
