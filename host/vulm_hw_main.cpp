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

#include "host/cli_help.h"
#include "host/exit_statuses.h"
#include "host/harness.h"
#include "host/ioport_access.h"
#include "host/terminal.h"

namespace {

const char kDescription[] =
    "vulm-hw [--channel NAME]... [--no-bus-master] v<version> [dbg|DBG]\n\n"
    "Updates the flash firmware of a TALMERO ATAPI CD-ROM drive on this PC's own IDE\n"
    "channel, from the file <version>.vrd in the current directory, with vulm's screens\n"
    "in this terminal. Run it as root.";

const char kFooter[] =
    "Positions on other channels read as empty. Before any port is touched it checks\n"
    "that it runs as root, that the kernel grants the ports (Secure Boot's lockdown\n"
    "refuses them), that no kernel driver owns them (it shows how to unbind one) and\n"
    "that the channel's interrupts can be seen; each refusal ends with status 64.\n\n";

int channel_named(const std::string& name) {
  for (int c = 0; c < 4; ++c)
    if (name == vpc::kChannelNames[c]) return c;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{kDescription, "vulm-hw"};
  host::use_synopsis_help(app);
  app.footer(kFooter + host::exit_status_help(host::HostProgram::kVulmHw));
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
  // The program's own command line follows the options (or --).
  app.prefix_command();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (app.exit(e) == 0) return 0;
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
    return host::run_in_terminal(m, words);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulm-hw: %s\n", e.what());
    return host::kStatusOwnError;
  }
}
