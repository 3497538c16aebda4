# What the POSIX program ships with besides itself, for `cmake --install`
# and for the Debian package that scripts/package.sh makes with CPack from
# the release tree: the man page, the README, the licence, the changelog
# and the bash completion, each where Debian keeps them.

# gzip -n: no name or time stamp in the file, so that equal pages give
# equal packages.
function(sercon_gzip target file)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND gzip -9nkf ${file}
    DEPENDS ${file} VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()

sercon_gzip(sercon_man_page ${PROJECT_BINARY_DIR}/docs/sercon.1)
install(FILES ${PROJECT_BINARY_DIR}/docs/sercon.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog's entry for this version, dated by SOURCE_DATE_EPOCH where
# it is set.
string(TIMESTAMP SERCON_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in packaging/changelog @ONLY)
sercon_gzip(sercon_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME copyright)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sercon.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME sercon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sercon)
# The whole version: CPack's own default keeps only three parts.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SERCON_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line terminal for serial ports")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
sercon talks to a device on a serial line one line at a time: each line
read from standard input goes to the device ended by a carriage return,
and what the device answers is printed on standard output, its line ends
turned into the system's.  It is for modems, instruments and embedded
boards that take commands as lines, by hand and from scripts.
.
Nothing the device sends is lost (zero bytes included), and the exit
status tells whether every line was sent and every answer read.  Answers
can end at a text (end:OK, fail:ERROR, a shell's prompt) instead of a
quiet line, and a few characters in a line raise or lower DTR or pause.]])
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
