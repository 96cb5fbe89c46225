# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) after the files were installed into
# the staging tree and before the package is built from it: gives the Debian
# package its system-wide parts.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(prefix "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${prefix}/quillmar")
  message(FATAL_ERROR "DebLayout: no ${prefix}/quillmar in the staging tree")
endif()

# Manual page: /usr/share/man/man1/quillmar.1.gz, compressed as Debian wants.
file(MAKE_DIRECTORY "${root}/usr/share/man/man1")
file(RENAME "${prefix}/share/man/man1/quillmar.1" "${root}/usr/share/man/man1/quillmar.1")
file(REMOVE_RECURSE "${prefix}/share")
execute_process(COMMAND gzip -9n "${root}/usr/share/man/man1/quillmar.1"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "DebLayout: gzip failed")
endif()

# /usr/bin/quillmar -> ../../opt/quillmar/quillmar. Relative, so that the
# link also works in a tree unpacked elsewhere ("dpkg -x"); the program
# resolves it and finds QUILLMAR.CFG in /opt/quillmar.
file(MAKE_DIRECTORY "${root}/usr/bin")
file(RELATIVE_PATH target "${root}/usr/bin" "${prefix}/quillmar")
file(CREATE_LINK "${target}" "${root}/usr/bin/quillmar" SYMBOLIC)
