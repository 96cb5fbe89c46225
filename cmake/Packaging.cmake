# Install layout and Debian package.
#
# "cmake --install <build dir>" puts everything below one prefix, by default
# /opt/quillmar (the program keeps QUILLMAR.CFG and its working files beside
# its executable, so it gets a directory of its own):
#   <prefix>/quillmar
#   <prefix>/QUILLMAR.CFG.sample
#   <prefix>/contrib/quillmar-session, crontab.example, logrotate.quillmar
#   <prefix>/share/man/man1/quillmar.1
#
# "cpack -G DEB" in the build directory builds quillmar_<version>_<arch>.deb
# with the same files under /opt/quillmar, except that the manual page goes
# to /usr/share/man/man1 and /usr/bin/quillmar is a relative symbolic link
# to /opt/quillmar/quillmar (see cmake/DebLayout.cmake).

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/quillmar CACHE PATH "Installation directory" FORCE)
endif()

install(TARGETS quillmar RUNTIME DESTINATION .)
install(TARGETS quillmar-status RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/QUILLMAR.CFG.sample DESTINATION .)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/contrib/quillmar-session DESTINATION contrib)
install(FILES
  ${PROJECT_SOURCE_DIR}/contrib/crontab.example
  ${PROJECT_SOURCE_DIR}/contrib/logrotate.quillmar
  DESTINATION contrib)
install(FILES ${PROJECT_SOURCE_DIR}/man/quillmar.1 DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillmar developers")
set(CPACK_PACKAGE_CONTACT "Quillmar developers <quillmar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "FidoNet file request tracker for BSO mailers such as binkd")
set(CPACK_PACKAGE_DESCRIPTION
  "Remembers the file requests in a BinkleyTerm Style Outbound before a mail
session, checks afterwards which requested files arrived, and requests the
missing ones again a limited number of times. Run around binkd sessions by
the quillmar-session script.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quillmar)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "binkd, util-linux")
find_program(QUILLMAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILLMAR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
# Moves the manual page and adds the /usr/bin link in the staging tree.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebLayout.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/")
include(CPack)
