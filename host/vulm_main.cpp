// SPDX-License-Identifier: GPL-2.0-or-later
// vulm: the operator's program on the virtual PC, in the terminal, with the
// real clock. The command line is the program's own, and vulm's few
// options.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cli_exit.h"
#include "common/standard_output.h"
#include "host/cli_help.h"
#include "host/cpu/com_run.h"
#include "host/cpu/process.h"
#include "host/program_mains.h"
#include "host/run/report.h"
#include "host/terminal/terminal.h"
#include "host/view/exit_statuses.h"
#include "host/view/run.h"

namespace {

// The folder holding the installed example (v106.vrd): <prefix>/share/vulm
// beside the program's bin/, else the source tree's examples/ of a build.
std::string example_directory(const char* argv0) {
  namespace fs = std::filesystem;
  // The filesystem calls below report into this instead of throwing, so a place that does not
  // exist just counts as one without the file.
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the path the program was called by is used, taken from the
  // current directory if it is relative.
  if (error) self = fs::absolute(argv0, error);
  // Two parents up from the program: /usr/bin/vulm gives /usr, and so /usr/share/vulm.
  std::vector<fs::path> places{self.parent_path().parent_path() / "share" / "vulm"};
#ifdef VULM_SOURCE_EXAMPLES
  // Added second, so an installed example is preferred to the source tree's.
  places.emplace_back(VULM_SOURCE_EXAMPLES);
#endif
  for (const fs::path& place : places)
    if (fs::is_regular_file(place / "v106.vrd", error)) return place.lexically_normal().string();
  // Empty means that no place holds v106.vrd; vulm_main() turns that into an error.
  return {};
}

// A run's bound on the real clock, whatever the program does (a whole flash
// takes well under a minute).
constexpr uint64_t kRunLimitMs = 3600000;

// The first usable variable decides. VULM_STATE is taken as it stands, even if relative, while the
// others get a vulm folder below them. With XDG_STATE_HOME=state and HOME=/home/u the result is
// /home/u/.local/state/vulm.
std::string state_directory() {
  if (const char* s = std::getenv("VULM_STATE"); s && *s) return s;
  // XDG: a relative XDG_STATE_HOME is invalid and ignored.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/')
    return std::string(x) + "/vulm";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/vulm";
  return ".vulm-state";
}

const char kDescription[] =
    "vulm v<version> [dbg|DBG]\n\n"
    "Updates the flash firmware of a TALMERO ATAPI CD-ROM drive from the file\n"
    "<version>.vrd in the current directory (for example: vulm v106 reads v106.vrd).\n"
    "dbg or DBG shows the diagnostic layout.\n\n"
    "Here it runs on a virtual PC:\n"
    "  VULM_MACHINE  machine description (TOML); default: a hard disk at position 0\n"
    "                and a TALMERO drive holding version 1.05 at position 2\n"
    "  VULM_STATE    where the drives keep flash and version records between runs;\n"
    "                default: ${XDG_STATE_HOME:-$HOME/.local/state}/vulm (a relative\n"
    "                XDG_STATE_HOME is ignored)\n"
    "  VULM_COM      a DOS build of vulm (vulm.com, with its vulm.map beside it) to\n"
    "                run on the virtual PC's CPU instead of this program's own build:\n"
    "                the very binary for the PC\n\n"
    "Keys: the terminal's own, full screen from the first drawing on. With standard\n"
    "input or output piped there is no full screen: keys come from standard input\n"
    "(a newline is Enter) as soon as they are there, so a key meant for the done screen\n"
    "would stop the flash; when input runs out while the program waits for a key, vulm\n"
    "ends with 125. The last screen is printed at the end. Scripted keys with a delay:\n"
    "  (printf 2y; sleep 20; printf x) | vulm v106";

}  // namespace

// Returns its status instead of exiting, so that it can be called from a different main(): the one
// below is left out when VULM_CPU_PROGRAM is defined.
int host::vulm_main(int argc, char** argv) {
  CLI::App app{kDescription, "vulm"};
  host::use_synopsis_help(app);
  app.footer("The installed example:\n  cd \"$(vulm --example)\" && vulm v106\n\n" +
             host::exit_status_help(host::HostProgram::kVulm));
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", "vulm " VULM_VERSION, "the version");
  bool example = false;
  app.add_flag("--example", example, "the folder of the installed example firmware file v106.vrd");
  // The program's own command line; a word that starts with "-" is taken
  // for an option of vulm's.
  std::vector<std::string> words;
  // The empty group name keeps this option out of the help text. allow_extras() lets unknown
  // options collect in remaining() instead of throwing, so the check after parsing can name the
  // first one.
  app.add_option("words", words)->group("");
  app.allow_extras();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive here as exceptions too, and leave with 0.
    if (host::cli_exit(app, e) == 0) return 0;
    return host::kStatusOwnError;
  }
  if (!app.remaining().empty()) {
    std::fprintf(stderr, "vulm: unknown option %s (vulm --help lists them)\n",
                 app.remaining().front().c_str());
    return host::kStatusOwnError;
  }
  // Answered before any machine or state directory is set up, so asking for the folder creates
  // nothing.
  if (example) {
    std::string dir = example_directory(argv[0]);
    if (dir.empty()) {
      std::fprintf(stderr, "vulm: the example firmware file is not installed\n");
      return host::kStatusOwnError;
    }
    std::puts(dir.c_str());
    return 0;
  }
  try {
    vpc::MachineConfig config = vpc::MachineConfig::default_machine();
    if (const char* file = std::getenv("VULM_MACHINE"); file && *file)
      config = vpc::load_machine_file(file);
    // Checked before the state directory is created, so a machine file refused here leaves no new
    // folder behind.
    if (!config.host_channels.empty())
      throw std::runtime_error(
          "the machine file passes a channel of the real PC through ([[host_channel]]): "
          "that is vulm-hw's work (or vulm-pc's)");
    std::string state = state_directory();
    // Makes missing parents too and accepts a folder that already exists; a failure throws and
    // ends in the catch below.
    std::filesystem::create_directories(state);
    // Declared out here because how.com points into it for the whole run.
    std::optional<host::ComImage> com;
    if (const char* file = std::getenv("VULM_COM"); file && *file) {
      // If this process cannot run the CPU, the whole command line goes to a program that can,
      // with the same time limit, and its status becomes this one's.
      if (!host::cpu_in_process())
        return host::run_in_cpu_program(
            {.program = "vulm", .argc = argc, .argv = argv, .real_limit_ms = kRunLimitMs});
      com = host::load_com(file);
    }
    vpc::Machine m(config, vpc::ClockMode::Real, state);
    // 3600000 ms is one hour; it is set before the run so that it bounds the whole of it.
    m.set_deadline_ms(kRunLimitMs);
    host::TerminalRun how;
    how.com = com ? &*com : nullptr;
    int status = host::run_in_terminal(m, words, how).status;
    // Asked after the run. A failed save replaces the run's own status, so that even a run that
    // ended well does not hide it.
    if (std::string failed = host::state_errors(m); !failed.empty()) {
      std::fprintf(stderr, "vulm: the drive's state could not be saved: %s\n", failed.c_str());
      return host::kStatusOutputError;
    }
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulm: %s\n", e.what());
    return host::kStatusOwnError;
  }
}

#ifndef VULM_CPU_PROGRAM
int main(int argc, char** argv) {
  host::start_checked_stdout();
  return host::finish_stdout("vulm", host::vulm_main(argc, argv));
}
#endif
