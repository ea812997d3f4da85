# The Debian package: the program, its manual page, its copyright and changelog, built as Debian
# builds its own packages. Its name, version, maintainer and date come from the changelog's top
# entry; the date is the time of every file and archive in it, so that one version always gives
# the same bytes.

file(STRINGS changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES "^ -- (.+ <.+>)  (.+)$")
  message(FATAL_ERROR "changelog: the top entry must end \" -- NAME <EMAIL>  DATE\"")
endif()
set(package_maintainer "${CMAKE_MATCH_1}")
execute_process(COMMAND date -d "${CMAKE_MATCH_2}" +%s OUTPUT_VARIABLE package_date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The copyright file carries the licence's text, which must be that of LICENSE; in its own
# format, each line is indented by a space and a blank line is a dot.
file(READ LICENSE licence)
string(FIND "${licence}" "Permission " start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "([^\n]+)" " \\1" licence "${licence}")
file(READ copyright copyright)
string(FIND "${copyright}" "\nLicense: Expat\n${licence}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "copyright: the text of its Expat licence is not that of LICENSE")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS changelog copyright LICENSE)

# The release preset's build, the one that is installed and packaged, is hardened; the test,
# fuzz and benchmark builds stay as they are.
option(WORDLIST_HARDENING "Build with Debian's hardening flags, from dpkg-buildflags, and PIE" OFF)
if(WORDLIST_HARDENING)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(NOTICE "wordlist: not hardened, dpkg-buildflags not found (apt-get install dpkg-dev); "
                   "the package will not be made")
    set(WORDLIST_HARDENING OFF)
  endif()
endif()
if(WORDLIST_HARDENING)
  # Asked for at configure time, so that each release gets the set that its own dpkg gives
  # (Debian 13's has more than 12's). -g and -O are the build type's to choose. Run from the
  # source folder, whose path -ffile-prefix-map then takes out of the build.
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-g$|^-O")
    set(hardening_${kind} ${flags})
  endforeach()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(wordlist PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(wordlist PRIVATE ${hardening_LDFLAGS})
  foreach(target word_list conversation wordlist)
    target_compile_options(${target} PRIVATE ${hardening_CPPFLAGS} ${hardening_CXXFLAGS})
  endforeach()
  # The libraries are parts of the program, so they are compiled as it is, for PIE. CMake would
  # make them -fPIC, which lets every call between their functions be interposed and so keeps it
  # from being inlined: 0.7% more instructions in a whole run.
  target_compile_options(word_list PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_compile_options(conversation PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  list(JOIN hardening_CPPFLAGS " " shown)
  list(JOIN hardening_CXXFLAGS " " shown_cxx)
  list(JOIN hardening_LDFLAGS " " shown_ld)
  message(STATUS "wordlist: hardened with ${shown} ${shown_cxx} ${shown_ld} and PIE")
endif()

# The documents that Debian asks of every package, where it asks for them; the changelog is
# compressed as the manual page is, without a name or a time.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${package_name})
add_custom_command(OUTPUT changelog.gz
                   COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/changelog > changelog.gz
                   DEPENDS changelog)
add_custom_target(changelog_gz ALL DEPENDS changelog.gz)
install(FILES copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_NAME ${package_name})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${package_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "singly linked list of words, shown at work on the console")
set(CPACK_PACKAGE_DESCRIPTION [[wordlist shows how a singly linked list of words behaves. It shows
the list empty, builds a list of five words by inserting each at the head
and prints it, and then, for every integer entered, removes the word at the
tail, names it and prints what is left.]])
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the steps inside cpack need to know; CPack hands every CPACK_ variable on to them.
set(CPACK_WORDLIST_HARDENED ${WORDLIST_HARDENING})
set(CPACK_WORDLIST_DATE ${package_date})
set(CPACK_WORDLIST_STRIP ${CMAKE_STRIP})
set(CPACK_WORDLIST_OVERRIDES ${CMAKE_CURRENT_SOURCE_DIR}/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-staged.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-built.cmake)
include(CPack)
