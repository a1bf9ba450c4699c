# What `cmake --install` puts where, and the packages CPack makes of it:
#   Linux:   bin/tolvarin and share/man/man1/tolvarin.1; `cpack -G DEB` makes tolvarin_VERSION_ARCH.deb
#   Windows: Tolvarin.exe and LEIA-ME.txt side by side; `cpack -G ZIP` makes tolvarin-VERSION-win64.zip
# Nothing is stripped on the way: the installed program is the sealed file as it was linked, and
# a stripped one would refuse to run.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS tolvarin RUNTIME DESTINATION .)
  # Read by Notepad and its like: CR LF lines, and a byte-order mark so that the accents are read
  # as UTF-8 whatever the user's code page.
  set(leia_me_source ${CMAKE_CURRENT_SOURCE_DIR}/packaging/windows/LEIA-ME.txt.in)
  set(leia_me ${CMAKE_CURRENT_BINARY_DIR}/LEIA-ME.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${leia_me_source})
  file(READ ${leia_me_source} leia_me_text)
  string(ASCII 239 187 191 byte_order_mark)
  file(CONFIGURE OUTPUT ${leia_me} CONTENT "${byte_order_mark}${leia_me_text}" @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${leia_me} DESTINATION .)
else()
  install(TARGETS tolvarin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/tolvarin.1.in ${CMAKE_CURRENT_BINARY_DIR}/tolvarin.1 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvarin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME tolvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Os autores do Tolvarin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tolvarin-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVARIN_MAINTAINER}")
  # The libraries the program links, as dpkg-shlibdeps (dpkg-dev) finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "tolvarin walks a second directory tree, pairs every file with the file at the same\n"
      "relative path in a first tree, compares the two byte for byte, deletes the first tree's\n"
      "copy when it is identical and removes the directories this empties. Files of the second\n"
      "tree are only read. Read-only copies, the same file under another name and copies changed\n"
      "since their comparison are kept. Every verdict goes to a log, tolvarin.txt. The interface\n"
      "is in Portuguese.")
endif()
include(CPack)
