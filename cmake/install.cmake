# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` puts where, and the man pages:
#   bin/                     the programs (stripped as Debian strips them)
#   share/vulm/              the example firmware file and machine files
#   share/vulm/dos/          vulm.com, when the DOS build is there
#   share/man/man1/          a man page a program (help2man, from --help)
#   share/bash-completion/completions/
#   share/doc/vulm/          README.md, copyright, changelog.gz
#   share/lintian/overrides/ the package's lintian overrides, if it ever has any
# The Debian package (cmake/package.cmake) is this tree under /usr.
include(GNUInstallDirs)
# Folders as Debian has them whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

option(VULM_INSTALL_STRIP "Strip the programs when installing" ON)
set(VULM_DOS_COM "${VULM_COM}"
    CACHE FILEPATH "vulm.com to install under share/vulm/dos, when it exists")

# The time every generated file says it was made (man pages, the package's
# file times): SOURCE_DATE_EPOCH when set, else the date of the changelog's
# latest entry, as dpkg-buildpackage takes it. Two builds of one commit are
# then the same.
set(VULM_CHANGELOG ${CMAKE_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VULM_CHANGELOG})
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VULM_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${VULM_CHANGELOG} VULM_CHANGELOG_SIGNATURE REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  ([^ ].*)$" "\\1" VULM_CHANGELOG_DATE "${VULM_CHANGELOG_SIGNATURE}")
  execute_process(COMMAND date -d "${VULM_CHANGELOG_DATE}" +%s
                  OUTPUT_VARIABLE VULM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE date_status)
  if(NOT date_status EQUAL 0)
    message(FATAL_ERROR "packaging/changelog: no date in its latest entry's signature")
  endif()
endif()
if(NOT VULM_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${VULM_SOURCE_DATE_EPOCH}'")
endif()

find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  set(VULM_NO_MAN_PAGES "no man pages: help2man was not found when this build was configured \
(apt-get install help2man, then configure ${CMAKE_BINARY_DIR} again)")
  message(STATUS "${VULM_NO_MAN_PAGES}")
endif()

if(VULM_INSTALL_STRIP)
  # Read by the install rules of the targets below, as `--strip` would set it.
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

# vulm_install_program(TARGET SUMMARY): the program in bin/, stripped as
# Debian's dh_strip does (the compiler's notes, .comment and .note, too), its
# man page (its NAME line says SUMMARY), its bash completion, and a line in
# the package's description. Every installed program is named once, here.
set(VULM_INSTALLED_PROGRAMS)
function(vulm_install_program target summary)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(CMAKE_STRIP)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${target}\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
  endif()
  install(FILES share/completions/vulm.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${target})
  if(HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VULM_SOURCE_DATE_EPOCH}
              ${HELP2MAN} --no-info --section=1 "--name=${summary}" --output=${page}
              $<TARGET_FILE:${target}>
      COMMAND gzip -9nf ${page}
      DEPENDS ${target}
      COMMENT "Man page ${target}.1"
      VERBATIM)
    add_custom_target(man_${target} ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  set(VULM_INSTALLED_PROGRAMS ${VULM_INSTALLED_PROGRAMS} ${target} PARENT_SCOPE)
  set(VULM_SUMMARY_${target} "${summary}" PARENT_SCOPE)
endfunction()

vulm_install_program(vulm "flash a TALMERO ATAPI CD-ROM drive's firmware (on a virtual PC)")
vulm_install_program(vulm-pc "run vulm on a scripted virtual PC")
vulm_install_program(vulm-hw "flash the drive on this PC's own IDE channel from Linux")
vulm_install_program(mkvrd "build, check and unpack vulm firmware files")
if(NOT HELP2MAN)
  install(CODE "message(STATUS \"vulm: ${VULM_NO_MAN_PAGES}\")")
endif()

set(VULM_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/vulm)
install(FILES examples/v106.vrd examples/demo-machine.toml DESTINATION ${VULM_SHARE_DIR})
install(DIRECTORY examples/machines DESTINATION ${VULM_SHARE_DIR} FILES_MATCHING PATTERN "*.toml")
# Looked for when installing, so a DOS build made after configuring counts.
install(CODE "if(EXISTS \"${VULM_DOS_COM}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VULM_SHARE_DIR}/dos\" TYPE FILE
       FILES \"${VULM_DOS_COM}\")
endif()")

# The licence is GPL-2.0-or-later, whose text every Debian system has in
# /usr/share/common-licenses: the copyright file names it there.
include(cmake/package.cmake)
set(VULM_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/copyright ${VULM_PACKAGING_DIR}/copyright @ONLY)
configure_file(${VULM_CHANGELOG} ${VULM_PACKAGING_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VULM_PACKAGING_DIR}/changelog.gz
  COMMAND gzip -9nfk ${VULM_PACKAGING_DIR}/changelog
  DEPENDS ${VULM_PACKAGING_DIR}/changelog
  COMMENT "Changelog for the package"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${VULM_PACKAGING_DIR}/changelog.gz)
install(FILES README.md ${VULM_PACKAGING_DIR}/copyright ${VULM_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian finds nothing to report; a tag it must accept goes into this file,
# each with a comment above it that says why (scripts/test-package.sh checks).
if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides)
  install(FILES packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()
