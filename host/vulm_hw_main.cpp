// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-hw: the operator's program on the real PC's IDE channels from Linux.
// The drive positions of the channels passed through are the real ones;
// screen, keyboard, clock and interrupt controllers stay those of the
// virtual PC, in this terminal.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/cli_exit.h"
#include "common/firmware_layout.h"
#include "common/regular_file.h"
#include "common/standard_output.h"
#include "host/cli_help.h"
#include "host/linux/ioport_access.h"
#include "host/run/drive_query.h"
#include "host/terminal/terminal.h"
#include "host/view/exit_statuses.h"
#include "host/view/run.h"

namespace {

const char kDescription[] =
    "vulm-hw [--channel NAME]... [--no-bus-master] [--query] [--position N] v<version> "
    "[dbg|DBG]\n\n"
    "Updates the flash firmware of a TALMERO ATAPI CD-ROM drive on this PC's own IDE\n"
    "channel, from the file <version>.vrd in the current directory, with vulm's screens\n"
    "in this terminal. Run it as root.";

// The statuses it names are the table's (host/view/exit_statuses.h).
std::string footer() {
  std::string own = std::to_string(host::kStatusOwnError);
  return "Positions on other channels read as empty. Before any port is touched it checks\n"
         "that it runs as root, that the kernel grants the ports (Secure Boot's lockdown\n"
         "refuses them), that no kernel driver owns them (it shows how to unbind one) and\n"
         "that the channel's interrupts can be seen; each refusal ends with status " +
         own + ". It\nrefuses the example firmware file (" + own +
         ") except with --query. With --query: " + std::to_string(vulm::kExitDone) +
         " when\nthe version was read, " + std::to_string(vulm::kExitKeyStop) +
         " when a key stopped the query, " + std::to_string(vulm::kExitNotDrive) +
         " for a position that\nholds no TALMERO drive.\n\n";
}

int channel_named(const std::string& name) {
  for (int c = 0; c < 4; ++c)
    if (name == vpc::kChannelNames[c]) return c;
  return -1;
}

// The first bytes of the firmware file the program will open, if it is a
// regular file there (its own checks come later); empty otherwise.
std::string firmware_start(const std::string& name) {
  constexpr size_t kEnough = 4096;  // line 2 ends within 2 x 299 characters
  vpc::RegularFile file = vpc::RegularFile::open(name);
  std::string bytes(kEnough, '\0');
  ssize_t got = file.is_open() ? file.read(bytes.data(), kEnough) : -1;
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

int run(int argc, char** argv) {
  CLI::App app{kDescription, "vulm-hw"};
  host::use_synopsis_help(app);
  app.footer(footer() + host::exit_status_help(host::HostProgram::kVulmHw));
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", "vulm-hw (vulm) " VULM_VERSION, "the version");
  std::vector<std::string> channels;
  app.add_option("--channel", channels,
                 "pass through this channel: primary, secondary, tertiary or\n"
                 "quaternary (again for more); default: every primary or\n"
                 "secondary channel of an IDE function that no kernel driver owns")
      ->type_name("NAME")
      ->allow_extra_args(false);
  bool no_bus_master = false;
  app.add_flag("--no-bus-master", no_bus_master,
               "go on when a channel has no bus-master block: its interrupts\n"
               "cannot be seen, and the link check counts none");
  bool query = false;
  app.add_flag("--query", query,
               "read the version the drive holds and send nothing: the probe,\n"
               "the link check and the version query, then it stops before the\n"
               "programming phase's first write to the drive and prints\n"
               "\"position 2: TALMERO drive, firmware 1.05; nothing was sent\"");
  int position = -1;
  app.add_option("--position", position,
                 "answer the drive question with N (0-7) and confirm it: no\n"
                 "question is asked")
      ->type_name("N")
      ->check(CLI::Range(0, 7));
  bool example_allowed = false;
  app.add_flag("--example-on-emulator", example_allowed,
               "send a firmware file marked as an example (mkvrd check says\n"
               "so) all the same: only for tests on an emulator's IDE; its\n"
               "made-up bytes would ruin a real drive");
  // The program's own command line follows the options (or --).
  app.prefix_command();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (host::cli_exit(app, e) == 0) return 0;
    return host::kStatusOwnError;
  }
  vpc::MachineConfig config;  // no virtual device anywhere
  for (const std::string& name : channels) {
    int c = channel_named(name);
    if (c < 0) {
      std::fprintf(stderr, "vulm-hw: --channel needs primary, secondary, tertiary or quaternary\n");
      return host::kStatusOwnError;
    }
    if (!config.host_channel(c)) config.host_channels.push_back({c});
  }
  std::vector<std::string> words = app.remaining();
  if (!words.empty() && words.front() == "--") {
    words.erase(words.begin());
  } else if (!words.empty() && words.front().size() > 1 && words.front()[0] == '-') {
    std::fprintf(stderr, "vulm-hw: unknown option %s (vulm-hw --help lists them)\n",
                 words.front().c_str());
    return host::kStatusOwnError;
  }
  if (!words.empty() && !query && !example_allowed) {
    std::string file = words[0] + ".vrd";
    if (mkvrd::marks_example(firmware_start(file))) {
      std::fprintf(
          stderr,
          "vulm-hw: %s is an example firmware file (its checksum line says %s): made-up\n"
          "  bytes that would ruin a real drive, so vulm-hw does not send it. Use the\n"
          "  firmware file made for your drive (--query reads the drive's version with any\n"
          "  file, as it sends nothing).\n",
          file.c_str(), mkvrd::kExampleMarker);
      return host::kStatusOwnError;
    }
  }
  try {
    host::LinuxSystem system;
    if (config.host_channels.empty()) {
      std::string why;
      for (int c : host::free_channels(system, why)) config.host_channels.push_back({c});
      if (config.host_channels.empty()) throw host::InterlockRefusal(why);
    }
    for (vpc::HostChannelConfig& h : config.host_channels) h.no_bus_master = no_bus_master;
    host::open_host_channels(config, system);
    host::LinuxPorts ports;
    vpc::Machine m(config, vpc::ClockMode::Real, {}, &ports);
    if (position >= 0)
      for (const vpc::TimedKey& k : host::position_keys(position)) m.keyboard.push(k);
    host::DriveQuery drive_query(host::host_program_view());
    if (query) m.set_port_watch(&drive_query);
    host::RunOutcome outcome;
    outcome.status = host::run_in_terminal(m, words);
    m.set_port_watch(nullptr);
    if (query) {
      std::string found = host::query_result(drive_query, outcome);
      if (!found.empty()) std::printf("%s\n", found.c_str());
      if (drive_query.stopped()) std::printf("%s\n", host::kAfterQuery);
      std::fflush(stdout);
    }
    return outcome.status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulm-hw: %s\n", e.what());
    return host::kStatusOwnError;
  }
}

}  // namespace

int main(int argc, char** argv) {
  host::start_checked_stdout();
  return host::finish_stdout("vulm-hw", run(argc, argv));
}
