// SPDX-License-Identifier: GPL-2.0-or-later
// The command lines of vulm-pc and vulm, for their own main and for
// vulm-cpu, which runs either with the CPU (host/cpu/process.h).
#pragma once

namespace host {

int vulm_pc_main(int argc, char** argv);
int vulm_main(int argc, char** argv);

}  // namespace host
