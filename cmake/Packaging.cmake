# What `cmake --install` puts where, and the packages CPack makes of it:
#   Linux:   bin/tolvarin, share/man/man1/tolvarin.1.gz and, in share/doc/tolvarin, the Debian
#            changelog and copyright; `cpack -G DEB` makes tolvarin_VERSION_ARCH.deb
#   Windows: Tolvarin.exe and LEIA-ME.txt side by side; `cpack -G ZIP` makes tolvarin-VERSION-win64.zip
# The program installed is the build's stripped one (TOLVARIN_STRIPPED), sealed after it was
# stripped. It is installed as a file, not as the target, so that `cmake --install --strip` has
# nothing to strip: stripping it again would break its seal.
include(GNUInstallDirs)

# The version's date as a time: seconds since 1970-01-01 at midnight UTC (days from the civil
# date, Howard Hinnant's algorithm).
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" date_ok "${TOLVARIN_VERSION_DATE}")
if(NOT date_ok)
  message(FATAL_ERROR "TOLVARIN_VERSION_DATE is not a date YYYY-MM-DD: ${TOLVARIN_VERSION_DATE}")
endif()
math(EXPR year "${CMAKE_MATCH_1}")
math(EXPR month "1${CMAKE_MATCH_2} - 100")
math(EXPR day "1${CMAKE_MATCH_3} - 100")
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR shifted_month "${month} + 9")
else()
  math(EXPR shifted_month "${month} - 3")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR TOLVARIN_VERSION_EPOCH "(${era} * 146097 + ${day_of_era} - 719468) * 86400")

if(WIN32)
  install(PROGRAMS ${TOLVARIN_STRIPPED} DESTINATION .)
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
  install(PROGRAMS ${TOLVARIN_STRIPPED} DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian's policy: manual pages and changelogs compressed with gzip -9, and -n so that the
  # compressed file carries no name and no time of its own.
  find_program(TOLVARIN_GZIP gzip REQUIRED)
  # The changelog's newest entry takes its version from project() and its date from
  # TOLVARIN_VERSION_DATE, in the form of RFC 5322, taken as string(TIMESTAMP) reads
  # SOURCE_DATE_EPOCH.
  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${TOLVARIN_VERSION_EPOCH})
  string(TIMESTAMP TOLVARIN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
  configure_file(packaging/tolvarin.1.in ${CMAKE_CURRENT_BINARY_DIR}/tolvarin.1 @ONLY)
  configure_file(packaging/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
  configure_file(packaging/debian/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
  set(compressed)
  foreach(file tolvarin.1 changelog)
    set(plain ${CMAKE_CURRENT_BINARY_DIR}/${file})
    add_custom_command(OUTPUT ${plain}.gz
      COMMAND ${TOLVARIN_GZIP} -9 -n -k -f ${plain}
      DEPENDS ${plain}
      COMMENT "Compressing ${file}"
      VERBATIM)
    list(APPEND compressed ${plain}.gz)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvarin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${doc_dir})
endif()

set(CPACK_PACKAGE_NAME tolvarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Os autores do Tolvarin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES OFF)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Every file of a package is dated with the time of the sources' last commit (or, outside a git
# checkout, with the version's date), when cpack runs, so that two builds of one commit make the
# same package byte for byte.
configure_file(cmake/CPackProject.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackProject.cmake)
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
  # Lines of at most 80 columns, as Debian's policy has them.
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
      "tolvarin walks a second directory tree, pairs every file with the file at\n"
      "the same relative path in a first tree, compares the two byte for byte,\n"
      "deletes the first tree's copy when it is identical and removes the\n"
      "directories this empties. Files of the second tree are only read.\n"
      "Read-only copies, the same file under another name and copies changed since\n"
      "their comparison are kept. Every verdict goes to a log, tolvarin.txt. The\n"
      "interface is in Portuguese.")
endif()
include(CPack)
