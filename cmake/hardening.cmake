# SPDX-License-Identifier: GPL-2.0-or-later
# The host programs hardened as Debian builds its packages (dpkg-buildflags
# with hardening=+all): stack protector and clash protection, fortified C
# library calls, position-independent executables, read-only relocations
# bound at start. The tests run what the package ships, so every preset but
# the sanitizer and fuzz builds has it; the DOS build has its own flags.
option(VULM_HARDENING "Build the host programs hardened (stack protector, fortify, PIE, relro, now)" ON)
if(NOT VULM_HARDENING OR VULM_SANITIZE OR VULM_FUZZ)
  return()
endif()

include(CheckCXXCompilerFlag)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Where the compiler knows them for this processor (-fcf-protection is x86 only).
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "VULM_HAS${flag}" known)
  check_cxx_compiler_flag(${flag} ${known})
  if(${known})
    add_compile_options(${flag})
  endif()
endforeach()
# Fortify needs the optimiser: a build without it (Debug, no type) leaves it out.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
# A static program (the test guests' own) is not position-independent.
if(NOT VULM_STATIC)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
