# SPDX-License-Identifier: GPL-2.0-or-later
# Compiler flags for the DOS build: 16-bit real-mode code for a 386 or later,
# freestanding, no exceptions, RTTI or unwind tables, no calls into a C or C++
# runtime that we do not provide ourselves.

set(VULM_DOS_COMPILE_OPTIONS
    -m16 -march=i386 -Os
    -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
    -fno-use-cxa-atexit -fcf-protection=none -ffunction-sections -fdata-sections
    -mpreferred-stack-boundary=2 -mregparm=3 -fno-tree-loop-distribute-patterns
    -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
if(VULM_WERROR)
  list(APPEND VULM_DOS_COMPILE_OPTIONS -Werror)
endif()

function(vulm_dos_target target)
  target_compile_options(${target} PRIVATE ${VULM_DOS_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE VULM_TARGET_DOS)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src
                                               ${CMAKE_SOURCE_DIR}/src/platform
                                               ${CMAKE_SOURCE_DIR}/src/platform/dos)
endfunction()
