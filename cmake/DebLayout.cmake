# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) after the files were installed into
# the staging tree and before the package is built from it: turns the staged
# /opt/quillmar tree into Debian's file layout (see cmake/Packaging.cmake).
cmake_policy(VERSION 3.25)
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(staged "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(source "${CPACK_QUILLMAR_SOURCE_DIR}")
set(lib "${root}/usr/lib/quillmar")
set(doc "${root}/usr/share/doc/quillmar")
set(man1 "${root}/usr/share/man/man1")

function(fail what)
  message(FATAL_ERROR "DebLayout: ${what}")
endfunction()

function(gzip_file file)
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("gzip ${file} failed")
  endif()
endfunction()

function(put from to)
  if(NOT EXISTS "${from}")
    fail("no ${from}")
  endif()
  get_filename_component(dir "${to}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${from}" "${to}")
endfunction()

foreach(dir "${lib}" "${root}/usr/bin" "${man1}" "${doc}/examples"
            "${root}/etc/quillmar" "${root}/etc/logrotate.d"
            "${root}/usr/lib/systemd/system")
  file(MAKE_DIRECTORY "${dir}")
endforeach()

# The programs, each with its link in /usr/bin (relative: both sit below
# /usr) and its manual page.
foreach(name IN LISTS CPACK_QUILLMAR_PROGRAMS)
  put("${staged}/${name}" "${lib}/${name}")
  if(name IN_LIST CPACK_QUILLMAR_PROGRAM_TARGETS AND CPACK_QUILLMAR_STRIP)
    # Also the sections that only tell how the program was built.
    execute_process(COMMAND "${CPACK_QUILLMAR_STRIP}" --remove-section=.comment
      --remove-section=.note --strip-unneeded "${lib}/${name}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      fail("strip ${name} failed")
    endif()
  endif()
  file(CREATE_LINK "../lib/quillmar/${name}" "${root}/usr/bin/${name}" SYMBOLIC)
  if(EXISTS "${staged}/share/man/man1/${name}.1")
    put("${staged}/share/man/man1/${name}.1" "${man1}/${name}.1")
    gzip_file("${man1}/${name}.1")
  endif()
endforeach()

# quillmar finds its files beside its executable: the configuration in
# /etc, the working files in /var/lib (the program replaces a linked working
# file at the link's target). Links between top-level directories are
# absolute.
file(CREATE_LINK /etc/quillmar/QUILLMAR.CFG "${lib}/QUILLMAR.CFG" SYMBOLIC)
file(CREATE_LINK /var/lib/quillmar/QUILLMAR.TMP "${lib}/QUILLMAR.TMP" SYMBOLIC)
file(CREATE_LINK /var/lib/quillmar/QUILLMAR.CNT "${lib}/QUILLMAR.CNT" SYMBOLIC)
put("${staged}/QUILLMAR.CFG.sample" "${root}/etc/quillmar/QUILLMAR.CFG")
put("${staged}/contrib/logrotate.quillmar" "${root}/etc/logrotate.d/quillmar")
foreach(unit quillmar-session.service quillmar-session.timer)
  put("${source}/contrib/${unit}" "${root}/usr/lib/systemd/system/${unit}")
endforeach()

put("${source}/cmake/debian/copyright" "${doc}/copyright")
put("${source}/cmake/debian/changelog" "${doc}/changelog.Debian")
gzip_file("${doc}/changelog.Debian")
put("${source}/README.md" "${doc}/README.md")
gzip_file("${doc}/README.md")
put("${staged}/contrib/crontab.example" "${doc}/examples/crontab.example")
# binkd's perl-hooks file, named by its path in binkd's configuration.
put("${staged}/contrib/quillmar-binkd-hook.pl" "${root}/usr/share/quillmar/quillmar-binkd-hook.pl")
if(EXISTS "${source}/cmake/debian/lintian-overrides")
  put("${source}/cmake/debian/lintian-overrides"
      "${root}/usr/share/lintian/overrides/quillmar")
endif()

file(REMOVE_RECURSE "${root}/opt")

# Debian's modes, whatever the umask and the checkout gave: directories and
# programs 0755, everything else 0644.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
foreach(entry IN LISTS entries)
  if(IS_SYMLINK "${entry}")
    continue()
  elseif(IS_DIRECTORY "${entry}")
    file(CHMOD "${entry}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    get_filename_component(name "${entry}" NAME)
    string(FIND "${entry}" "${lib}/" at)
    if(at EQUAL 0 AND name IN_LIST CPACK_QUILLMAR_PROGRAMS)
      file(CHMOD "${entry}" PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endif()
endforeach()
