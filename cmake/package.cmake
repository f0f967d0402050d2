# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package: `cpack -G DEB --config <build>/CPackConfig.cmake`, or
# scripts/package.sh, which builds the release preset for it. It holds the
# install tree (cmake/install.cmake) under /usr; its dependencies are what
# dpkg-shlibdeps finds the installed programs linked with.

# The package's maintainer, the one place to change it: the Maintainer field,
# the copyright file's Upstream-Contact and the changelog's signatures.
set(VULM_MAINTAINER "vulm maintainers <maintainers@vulm.example.org>")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT "${VULM_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "flash utility for TALMERO ATAPI CD-ROM drives, with the virtual PC it runs on")
# The description names every installed program; vulm.com is added when it
# is packaged (packaging/cpack_project.cmake.in decides, as cpack runs).
set(VULM_DESCRIPTION_INTRO "vulm updates the flash firmware of a TALMERO ATAPI CD-ROM drive: it finds\n\
the drive among the eight IDE positions, wakes the drive's flash loader and\n\
sends the firmware file frame by frame, with full-screen text screens.\n\
\n\
The programs:")
set(width 8) # vulm.com
foreach(program IN LISTS VULM_INSTALLED_PROGRAMS)
  string(LENGTH ${program} length)
  if(length GREATER width)
    set(width ${length})
  endif()
endforeach()
function(vulm_description_line name text out)
  string(LENGTH ${name} length)
  math(EXPR pad "${width} - ${length}")
  string(REPEAT " " ${pad} padding)
  set(${out} "\n ${name}${padding} - ${text}" PARENT_SCOPE)
endfunction()
set(VULM_DESCRIPTION_PROGRAMS)
foreach(program IN LISTS VULM_INSTALLED_PROGRAMS)
  vulm_description_line(${program} "${VULM_SUMMARY_${program}}" line)
  string(APPEND VULM_DESCRIPTION_PROGRAMS "${line}")
endforeach()
vulm_description_line(vulm.com "vulm itself for DOS, in /usr/share/vulm/dos" VULM_DESCRIPTION_DOS)
set(VULM_DESCRIPTION_BOOT "\n\nThe boot medium's static vulm-hw and /init are in /usr/lib/vulm/boot.")
set(VULM_DESCRIPTION_STARTER "\n\nThe starter of the floppy, CD and USB media (no DOS) is in /usr/lib/vulm/boot.")
set(VULM_DESCRIPTION_END "\n\nThe example firmware file and machine files are in /usr/share/vulm.")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# vulm-pc --png draws with console-data's 8x16 font (any other with VULM_FONT):
# a suggestion, since installing console-data asks how to handle keymaps.
# vulm-mkboot's tools too, as the script itself names them (need_tool and
# need_path: a program and its package), but for the essential packages
# every system has.
set(suggests bash-completion console-data)
file(STRINGS tools/mkboot/vulm-mkboot.in mkboot_needs REGEX "^need_(tool|path) [^ ]+ [a-z0-9.+-]+$")
foreach(need IN LISTS mkboot_needs)
  string(REGEX REPLACE ".* " "" package "${need}")
  execute_process(COMMAND dpkg-query -W -f=\${Essential} ${package}
                  OUTPUT_VARIABLE essential ERROR_QUIET)
  if(NOT essential STREQUAL yes)
    list(APPEND suggests ${package})
  endif()
endforeach()
list(REMOVE_DUPLICATES suggests)
list(JOIN suggests ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
configure_file(packaging/cpack_project.cmake.in ${CMAKE_BINARY_DIR}/packaging/cpack_project.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack_project.cmake)
include(CPack)
