// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-pc: vulm on a scripted virtual PC, for tests, demos and benchmarks.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/cli_exit.h"
#include "common/standard_output.h"
#include "host/cpu/process.h"
#include "host/program_mains.h"
#include "host/run/harness.h"
#include "host/view/exit_statuses.h"
#include "vpc/config/key_script.h"

int host::vulm_pc_main(int argc, char** argv) {
  CLI::App app{"vulm-pc: runs vulm on a scripted virtual PC", "vulm-pc"};
  app.footer(
      "The words after -- are vulm's own command line.\n\n"
      "Examples:\n"
      "  vulm-pc --keys \"2 y\" --dir examples -- v106\n"
      "      flash examples/v106.vrd onto the drive at position 2 of the default machine;\n"
      "      ends with 125, as the done screen waits for a key the script does not have\n"
      "  vulm-pc --keys \"2 y x@100000000\" --timeout 200000000 --dir examples -- v106\n"
      "      the same, and a key for the done screen: ends with 0\n"
      "  vulm-pc --machine m.toml --keys \"2 y x@2500\" --screen out.screen -- v106 dbg\n"
      "      diagnostic layout; a key pressed 2.5 s in stops the run; the last screen is dumped\n"
      "  vulm-pc --trace run.trace --report run.json --keys \"Esc\" -- v106\n"
      "  vulm-pc --com build/dos/vulm.com --dir examples --keys \"2 y x@100000000\" -- v106\n"
      "      the same flash, run by the real DOS binary on the virtual PC's CPU\n"
      "  vulm-pc --boot vulm-floppy.img --com build/dos/vulm.com --keys \"2 y x@100000000\"\n"
      "          --timeout 200000000\n"
      "      power on from a floppy of vulm-mkboot --medium floppy, whose starter starts\n"
      "      vulm.com with no DOS; the run follows that binary from its first instruction\n"
      "  vulm-pc --query --position 2 --dir examples -- v106\n"
      "      read the version the drive at position 2 holds and send nothing: prints\n"
      "      \"position 2: TALMERO drive, firmware 1.05; nothing was sent\"\n"
      "  vulm-pc --list --machine m.toml\n"
      "      what answers at each position of that machine, as vulm-hw --list shows a PC's\n\n"
      "Key times: a token's @MS suffix is when the key arrives, in milliseconds after the\n"
      "program started, on the machine's clock (virtual: time moves only with the\n"
      "program's port accesses and delays, so a whole flash takes no wall time; when the\n"
      "program waits for a key, the clock jumps to the next key's time). x@2500 arrives\n"
      "2.5 s in and stops the drive phases. x@100000000 arrives after 100000 s, later than\n"
      "any flash, so it cannot stop one and only answers the done screen; the run's time\n"
      "limit (--timeout, also in milliseconds, default one hour) must then be larger: the\n"
      "run ends when the clock reaches it, so a key due at that very millisecond is too\n"
      "late (status 124).\n\n"
      "Output: the program's standard output is copied to vulm-pc's; every run ends with\n"
      "one line on standard error saying the status and what happened, from what the run\n"
      "did: \"vulm-pc: status 0: you left at the drive question: nothing was read or\n"
      "sent\" (--quiet drops it).\n\n" +
      host::exit_status_help(host::HostProgram::kVulmPc));
  host::HarnessOptions o;
  std::string machine, clock = "virtual", timeout = std::to_string(o.timeout_ms);
  app.add_option("--machine", machine, "machine description (TOML)");
  app.add_option("--keys", o.keys,
                 "key script: tokens such as 2 y Esc F1 0x1B x@2500 (@MS: arrives MS ms in)");
  app.add_option("--clock", clock, "virtual (time moves only with the program) or real")
      ->check(CLI::IsMember({"virtual", "real"}))
      ->capture_default_str();
  app.add_option("--dir", o.dir, "the program's current directory")->check(CLI::ExistingDirectory);
  app.add_option("--state", o.state_dir, "where drives keep flash and version records");
  app.add_option("--screen", o.screen_file, "write the last screen as a text dump");
  app.add_option("--png", o.png_file, "write the last screen as a PNG picture");
  app.add_option("--snapshots", o.snapshots_dir, "a dump DIR/NNN.screen at every key wait");
  app.add_option("--trace", o.trace_file, "write every platform event");
  app.add_option("--trace-limit", o.trace_limit_bytes,
                 "the trace's bound in bytes: past it the trace ends with a line that says "
                 "so, and the run with 74")
      ->type_name("BYTES")
      ->capture_default_str();
  app.add_option("--report", o.report_file, "write a JSON summary of the run");
  app.add_option("--timeout", timeout,
                 "milliseconds after which the run ends (status 124), 0 to " +
                     std::to_string(vpc::kMaxTimeMs))
      ->capture_default_str();
  std::string real_timeout;
  app.add_option("--real-timeout", real_timeout,
                 "milliseconds on the host's clock after which the run ends all the same "
                 "(status 124), whatever the guest does; default: on the virtual clock "
                 "--timeout times " +
                     std::to_string(host::kRealFactor) + " plus " +
                     std::to_string(host::kRealSlackMs) +
                     " (a guest can make the emulator slower than the virtual clock), on the "
                     "real clock --timeout itself")
      ->type_name("MS");
  app.add_option("--com", o.com_file,
                 "run this DOS binary (vulm.com) on the virtual PC's CPU instead of the "
                 "host build")
      ->check(CLI::ExistingFile);
  app.add_option("--boot", o.boot_image,
                 "power on with this medium (a floppy, CD or disk image, read only) as the boot "
                 "device; the run follows the program its starter starts (with --com, that "
                 "binary through its map)")
      ->check(CLI::ExistingFile);
  app.add_flag("--query", o.query,
               "read the chosen drive's version and stop before the programming phase "
               "writes to the drive; prints the version (the confirmation is answered with Y "
               "when no key waits there)");
  app.add_option("--position", o.position,
                 "answer the drive question with this position (0-7) and confirm it")
      ->check(CLI::Range(0, 7));
  app.add_flag("--list", o.list,
               "run no program: show what answers at each position (its kind, and the model,\n"
               "serial number and firmware revision IDENTIFY gives) and stop; nothing else\n"
               "is sent");
  app.add_flag("--tui", o.tui, "show the screen in the terminal while the run goes on");
  app.add_flag("--quiet", o.quiet, "no end line on standard error");
  app.set_version_flag("--version", "vulm-pc (vulm) " VULM_VERSION, "print the version and exit");
  app.add_option("words", o.words, "vulm's command line, after --");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return host::cli_exit(app, e) == 0 ? 0 : host::kStatusOwnError;
  }
  if (std::string problem = vpc::read_time_ms(timeout, o.timeout_ms); !problem.empty()) {
    std::fprintf(stderr, "vulm-pc: --timeout %s: %s\n", timeout.c_str(), problem.c_str());
    return host::kStatusOwnError;
  }
  if (!real_timeout.empty()) {
    uint64_t ms = 0;
    if (std::string problem = vpc::read_time_ms(real_timeout, ms); !problem.empty()) {
      std::fprintf(stderr, "vulm-pc: --real-timeout %s: %s\n", real_timeout.c_str(),
                   problem.c_str());
      return host::kStatusOwnError;
    }
    o.real_timeout_ms = ms;
  }
  if (o.list && (!o.words.empty() || o.query || o.position >= 0 || !o.com_file.empty())) {
    std::fprintf(stderr,
                 "vulm-pc: --list runs no program: it takes no words, --query, --position or "
                 "--com\n");
    return host::kStatusOwnError;
  }
  if (!machine.empty()) o.machine_file = machine;
  o.clock = clock == "real" ? vpc::ClockMode::Real : vpc::ClockMode::Virtual;
  if ((!o.com_file.empty() || !o.boot_image.empty()) && !host::cpu_in_process())
    return host::run_in_cpu_program(
        {.program = "vulm-pc",
         .argc = argc,
         .argv = argv,
         .outputs = {o.trace_file, o.screen_file, o.png_file, o.report_file},
         .snapshots_dir = o.snapshots_dir,
         .quiet = o.quiet,
         // On the real clock the time limit is one on the host's clock too.
         .real_limit_ms = std::min(host::real_limit_ms(o),
                                   o.clock == vpc::ClockMode::Real ? o.timeout_ms : UINT64_MAX)});
  try {
    return host::run_harness(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulm-pc: %s\n", e.what());
    return host::kStatusOwnError;
  }
}

#ifndef VULM_CPU_PROGRAM
int main(int argc, char** argv) {
  host::start_checked_stdout();
  return host::finish_stdout("vulm-pc", host::vulm_pc_main(argc, argv));
}
#endif
