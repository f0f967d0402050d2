# SPDX-License-Identifier: GPL-2.0-or-later
# The DOS build: vulm.com, a real-mode .COM program, from the same program
# modules as the host build plus the DOS platform layer in src/platform/dos.
# The host g++ compiles 16-bit code (-m16) for a 386 or later; nothing of the
# host's C or C++ runtime is linked. Included by the top CMakeLists.txt when
# VULM_TARGET_DOS is on; it replaces the host build entirely.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

include(${CMAKE_CURRENT_LIST_DIR}/dos_flags.cmake)

find_program(VULM_DOS_LD NAMES ld REQUIRED)
find_program(VULM_DOS_OBJCOPY NAMES objcopy REQUIRED)
set(VULM_DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/dos/com.ld)

include(${CMAKE_SOURCE_DIR}/src/sources.cmake)

# The DOS runtime (startup, platform services, interrupt stub) with the shared
# platform code: every DOS program of ours links these.
add_library(vulm_dos_runtime OBJECT ${VULM_PLATFORM_DOS} ${VULM_PLATFORM_SHARED})
vulm_dos_target(vulm_dos_runtime)

# The program's own modules, the same sources as the host build compiles.
add_library(vulm_dos_program OBJECT ${VULM_PROGRAM_MODULES})
vulm_dos_target(vulm_dos_program)

# name.com from the runtime and the given object libraries.
function(vulm_dos_com name)
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(com ${CMAKE_CURRENT_BINARY_DIR}/${name}.com)
  set(objects $<TARGET_OBJECTS:vulm_dos_runtime>)
  foreach(library IN LISTS ARGN)
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${VULM_DOS_LD} -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments
            -T ${VULM_DOS_LINKER_SCRIPT} -Map=${name}.map -o ${elf} ${objects}
    # The map (installed beside vulm.com) names its files from this folder
    # and the source tree, so that it holds no path of the build.
    COMMAND sed -i -e "s|${CMAKE_CURRENT_BINARY_DIR}/||g" -e "s|${CMAKE_SOURCE_DIR}/||g" ${name}.map
    COMMAND ${VULM_DOS_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS vulm_dos_runtime ${ARGN} ${VULM_DOS_LINKER_SCRIPT} ${objects}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMAND_EXPAND_LISTS VERBATIM
    COMMENT "Linking ${name}.com")
  add_custom_target(${name}_com ALL DEPENDS ${com})
endfunction()

vulm_dos_com(vulm vulm_dos_program)

# Our DOS tools and the tests of the DOS build (ctest in build/dos).
enable_testing()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/dos/CMakeLists.txt)
  add_subdirectory(tests/dos)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/dosx/CMakeLists.txt)
  add_subdirectory(tests/dosx)
endif()
