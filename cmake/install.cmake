# SPDX-License-Identifier: GPL-2.0-or-later
# What `cmake --install` puts where, the man pages and the Debian package.
#   bin/                     vulm, vulm-pc, vulm-hw, mkvrd (stripped), vulm-mkboot
#   lib/vulm/boot/           the boot medium's static vulm-hw and /init, when the
#                            static build is there
#   share/vulm/              the example firmware file and machine files
#   libexec/vulm/            vulm-cpu, which vulm-pc and vulm run for a DOS binary
#   share/vulm/dos/          vulm.com and its map vulm.map, when the DOS build is there
#   share/man/man1/          the four man pages (help2man, from --help)
#   share/bash-completion/completions/
#   share/doc/vulm/          README.md, docs/*.md (and a licence file, when there is one)
include(GNUInstallDirs)

option(VULM_INSTALL_STRIP "Strip the programs when installing" ON)
set(VULM_DOS_COM "${VULM_COM}"
    CACHE FILEPATH "vulm.com to install under share/vulm/dos, when it exists")

if(VULM_INSTALL_STRIP)
  # Read by the install rules of the targets below, as `--strip` would set it.
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
install(TARGETS vulm vulm-pc vulm-hw mkvrd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vulm-cpu RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vulm)
install(PROGRAMS ${CMAKE_BINARY_DIR}/vulm-mkboot DESTINATION ${CMAKE_INSTALL_BINDIR})
# The boot medium's parts come from the static preset, looked for when installing.
install(CODE "if(EXISTS \"${VULM_MKBOOT_VULM_HW}\" AND EXISTS \"${VULM_MKBOOT_LAUNCHER}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/vulm/boot\"
       TYPE PROGRAM FILES \"${VULM_MKBOOT_VULM_HW}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/vulm/boot\"
       TYPE PROGRAM FILES \"${VULM_MKBOOT_LAUNCHER}\" RENAME init)
endif()")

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

file(GLOB VULM_LICENCE_FILES ${CMAKE_SOURCE_DIR}/LICENSE* ${CMAKE_SOURCE_DIR}/LICENCE*
     ${CMAKE_SOURCE_DIR}/COPYING*)
install(FILES README.md ${VULM_LICENCE_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents the README points to, beside it as in the source tree.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md"
        PATTERN pictures EXCLUDE)

foreach(program vulm vulm-pc vulm-hw mkvrd vulm-mkboot)
  install(FILES share/completions/vulm.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

# Man pages from the programs' own --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(VULM_MAN_NAME_vulm "flash the firmware of a TALMERO ATAPI CD-ROM drive (on a virtual PC)")
  set(VULM_MAN_NAME_vulm-pc "run vulm on a scripted virtual PC")
  set(VULM_MAN_NAME_vulm-hw "flash the drive on this PC's own IDE channel from Linux")
  set(VULM_MAN_NAME_mkvrd "build, check and unpack vulm firmware files")
  set(VULM_MAN_NAME_vulm-mkboot "write a bootable flash medium for TALMERO drives")
  set(VULM_MAN_PAGES)
  foreach(program vulm vulm-pc vulm-hw mkvrd vulm-mkboot)
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    if(TARGET ${program})
      set(executable $<TARGET_FILE:${program}>)
      set(needs ${program})
    else()
      set(executable ${CMAKE_BINARY_DIR}/${program})  # a script
      set(needs ${CMAKE_SOURCE_DIR}/tools/mkboot/${program}.in)
    endif()
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --section=1 "--name=${VULM_MAN_NAME_${program}}"
              --output=${page} ${executable}
      COMMAND gzip -9nf ${page}
      DEPENDS ${needs}
      COMMENT "Man page ${program}.1"
      VERBATIM)
    list(APPEND VULM_MAN_PAGES ${page}.gz)
  endforeach()
  add_custom_target(man ALL DEPENDS ${VULM_MAN_PAGES})
  install(FILES ${VULM_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no man pages")
endif()

# cpack -G DEB: the package's dependencies come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME vulm)
set(CPACK_PACKAGE_VENDOR "vulm")
set(CPACK_PACKAGE_CONTACT "vulm developers <vulm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "flash utility for TALMERO ATAPI CD-ROM drives, with the virtual PC it runs on")
set(CPACK_PACKAGE_DESCRIPTION
    "vulm updates the flash firmware of a TALMERO ATAPI CD-ROM drive. This package\n\
holds vulm on a virtual PC in the terminal, the scripted harness vulm-pc, the\n\
firmware file tool mkvrd and an example firmware file.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vulm-pc --png draws with console-data's 8x16 font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "console-data")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
include(CPack)
