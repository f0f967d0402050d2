# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` puts where, and the man pages:
#   bin/                     the programs (stripped as Debian strips them), vulm-mkboot
#   lib/vulm/boot/           the boot medium's static vulm-hw and /init, when the
#                            static build is there
#   share/vulm/              the example firmware file and machine files
#   libexec/vulm/            vulm-cpu, which vulm-pc and vulm run for a DOS binary
#   share/vulm/dos/          vulm.com and its map vulm.map, when the DOS build is there
#   share/man/man1/          a man page a program (help2man, from --help)
#   share/bash-completion/completions/
#   share/doc/vulm/          README.md, docs/*.md, copyright, changelog.gz
#   share/lintian/overrides/ the package's lintian overrides, each with its reason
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

# vulm_install_program(NAME SUMMARY [SCRIPT FILE FROM SOURCE]): the program
# in bin/ (the target NAME, stripped as Debian's dh_strip strips it, the
# compiler's notes .comment and .note too; or the script FILE, configured
# FROM SOURCE), its man page (its NAME line says SUMMARY), its bash
# completion, and a line in the package's description. Every installed
# program is named once, here.
set(VULM_INSTALLED_PROGRAMS)
function(vulm_install_program name summary)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SCRIPT;FROM" "")
  if(arg_SCRIPT)
    install(PROGRAMS ${arg_SCRIPT} DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(executable ${arg_SCRIPT})
    set(needs ${arg_FROM})
  else()
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    vulm_strip_installed("${CMAKE_INSTALL_BINDIR}/${name}")
    set(executable $<TARGET_FILE:${name}>)
    set(needs ${name})
  endif()
  install(FILES share/completions/vulm.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${name})
  if(HELP2MAN)
    set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VULM_SOURCE_DATE_EPOCH}
              ${HELP2MAN} --no-info --section=1 "--name=${summary}" --output=${page} ${executable}
      COMMAND gzip -9nf ${page}
      DEPENDS ${needs}
      COMMENT "Man page ${name}.1"
      VERBATIM)
    add_custom_target(man_${name} ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  set(VULM_INSTALLED_PROGRAMS ${VULM_INSTALLED_PROGRAMS} ${name} PARENT_SCOPE)
  set(VULM_SUMMARY_${name} "${summary}" PARENT_SCOPE)
endfunction()

# vulm_strip_installed(PATH [IF_THERE]): an installed program, under the
# prefix, stripped as dh_strip strips it when the install strips (and only
# when it was installed, with IF_THERE).
function(vulm_strip_installed path)
  if(NOT CMAKE_STRIP)
    return()
  endif()
  set(file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}")
  set(condition "CMAKE_INSTALL_DO_STRIP")
  if(ARGV1 STREQUAL IF_THERE)
    string(APPEND condition " AND EXISTS \"${file}\"")
  endif()
  install(CODE "if(${condition})
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all --remove-section=.comment
    --remove-section=.note \"${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()")
endfunction()

vulm_install_program(vulm "flash a TALMERO ATAPI CD-ROM drive's firmware on a virtual PC")
vulm_install_program(vulm-pc "run vulm on a scripted virtual PC")
vulm_install_program(vulm-hw "flash the drive on this PC's own IDE channel from Linux")
vulm_install_program(mkvrd "build, check and unpack vulm firmware files")
# vulm-cpu: what vulm-pc and vulm run for a DOS binary, the one program that
# maps Unicorn; no command of its own.
install(TARGETS vulm-cpu RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vulm)
vulm_strip_installed(${CMAKE_INSTALL_LIBEXECDIR}/vulm/vulm-cpu)
# The installed vulm-mkboot finds its parts beside it, and holds no path of
# this build (the build tree's own copy does).
set(VULM_BOOT_DIR ${CMAKE_INSTALL_LIBDIR}/vulm/boot)
function(vulm_configure_installed_mkboot)
  set(VULM_MKBOOT_VULM_HW "\$here/../${VULM_BOOT_DIR}/vulm-hw")
  set(VULM_MKBOOT_LAUNCHER "\$here/../${VULM_BOOT_DIR}/init")
  set(VULM_MKBOOT_MKVRD "\$here/mkvrd")
  set(VULM_MKBOOT_STARTER "\$here/../${VULM_BOOT_DIR}")
  set(VULM_COM "\$here/../${CMAKE_INSTALL_DATADIR}/vulm/dos/vulm.com")
  configure_file(tools/mkboot/vulm-mkboot.in ${CMAKE_BINARY_DIR}/packaging/vulm-mkboot @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endfunction()
vulm_configure_installed_mkboot()
vulm_install_program(vulm-mkboot "write a bootable flash medium for TALMERO drives"
                     SCRIPT ${CMAKE_BINARY_DIR}/packaging/vulm-mkboot
                     FROM ${CMAKE_SOURCE_DIR}/tools/mkboot/vulm-mkboot.in)
if(NOT HELP2MAN)
  install(CODE "message(STATUS \"vulm: ${VULM_NO_MAN_PAGES}\")")
endif()

# The boot medium's parts come from the static preset, looked for when
# installing (scripts/package.sh builds them for the package).
install(CODE "if(EXISTS \"${VULM_MKBOOT_VULM_HW}\" AND EXISTS \"${VULM_MKBOOT_LAUNCHER}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VULM_BOOT_DIR}\"
       TYPE PROGRAM FILES \"${VULM_MKBOOT_VULM_HW}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VULM_BOOT_DIR}\"
       TYPE PROGRAM FILES \"${VULM_MKBOOT_LAUNCHER}\" RENAME init)
endif()")
foreach(part vulm-hw init)
  vulm_strip_installed(${VULM_BOOT_DIR}/${part} IF_THERE)
endforeach()

set(VULM_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/vulm)
install(FILES examples/v106.vrd examples/demo-machine.toml DESTINATION ${VULM_SHARE_DIR})
install(DIRECTORY examples/machines DESTINATION ${VULM_SHARE_DIR} FILES_MATCHING PATTERN "*.toml")
# Looked for when installing, so a DOS build made after configuring counts.
# The map beside it names the binary's variables (the console's colour for
# the dumps, the page counter for the status line).
string(REGEX REPLACE "\\.[^./]*$" ".map" VULM_DOS_MAP "${VULM_DOS_COM}")
install(CODE "if(EXISTS \"${VULM_DOS_COM}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VULM_SHARE_DIR}/dos\" TYPE FILE
       FILES \"${VULM_DOS_COM}\" \"${VULM_DOS_MAP}\")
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
# The documents the README points to, beside it as in the source tree.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md"
        PATTERN pictures EXCLUDE)
# The tags lintian is told to accept, each with a comment above it that says
# why (scripts/test-package.sh checks).
if(EXISTS ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides)
  install(FILES packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()
