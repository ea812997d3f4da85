# Run by cpack on the files that it has installed in its staging folder, before it packs them.

if(NOT CPACK_WORDLIST_HARDENED)
  message(FATAL_ERROR "wordlist: the package is made only from a hardened build, as "
                      "cmake --workflow --preset deb makes it (and it needs dpkg-dev)")
endif()
# Every time in the package is the changelog's date, whenever it is built; CPack's DEB generator
# reads it from the environment when it packs the staged files.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_WORDLIST_DATE})

set(root ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
# As dh_strip strips a program: no symbols, and no .comment, which only names the compilers.
execute_process(COMMAND ${CPACK_WORDLIST_STRIP} --remove-section=.comment --remove-section=.note
                        ${root}/bin/wordlist COMMAND_ERROR_IS_FATAL ANY)
# Only the package has a use for what lintian is to pass over, so it is not installed otherwise.
file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
file(COPY_FILE ${CPACK_WORDLIST_OVERRIDES}
     ${root}/share/lintian/overrides/${CPACK_DEBIAN_PACKAGE_NAME})

# The modes that Debian asks for, whatever the umask made of the folders: programs 0755,
# other files 0644, folders 0755.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
file(GLOB programs ${root}/bin/*)
file(CHMOD ${programs} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
