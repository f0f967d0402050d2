# SPDX-License-Identifier: GPL-2.0-or-later
# The program's files, listed once for both of its builds: the host build
# (src/CMakeLists.txt) and vulm.com (cmake/dos_build.cmake), and for the
# fuzz targets. Each list in the order the linker gets it.
set(dir ${CMAKE_CURRENT_LIST_DIR})
# The program's own modules.
set(VULM_PROGRAM_MODULES
  ${dir}/VKT_BFL1_exchange.cpp ${dir}/VKT_BFL1_frame.cpp ${dir}/VKT_BFL1_link.cpp
  ${dir}/VKT_BFL1_program.cpp ${dir}/VKT_BFL1_query.cpp ${dir}/VKT_BFL1_run.cpp
  ${dir}/VKT_BFL1_sum.cpp ${dir}/VKT_BHRD.cpp ${dir}/VKT_BINT.cpp ${dir}/VKT_BPRT.cpp
  ${dir}/VKT_BSCR.cpp ${dir}/firmware_check.cpp)
# The platform layer's code that every target shares.
set(VULM_PLATFORM_SHARED
  ${dir}/platform/console.cpp ${dir}/platform/files.cpp ${dir}/platform/format.cpp
  ${dir}/platform/text.cpp ${dir}/platform/text_runs.cpp)
# The DOS target: startup, services, the interrupt stub, the 386 text runs.
set(VULM_PLATFORM_DOS
  ${dir}/platform/dos/isr_stub.cpp ${dir}/platform/dos/platform_dos.cpp
  ${dir}/platform/dos/runtime.cpp ${dir}/platform/dos/startup.cpp
  ${dir}/platform/dos/text_runs.cpp)
# The targets of the host build: the machine's, and plain stdio.
set(VULM_PLATFORM_VPC ${dir}/platform/vpc/platform_vpc.cpp)
set(VULM_PLATFORM_STDIO ${dir}/platform/stdio/platform_stdio.cpp)
unset(dir)
