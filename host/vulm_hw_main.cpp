// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-hw: the operator's program on the real PC's IDE channels from Linux.
// The drive positions of the channels passed through are the real ones;
// screen, keyboard, clock and interrupt controllers stay those of the
// virtual PC, in this terminal.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/exit_statuses.h"
#include "host/harness.h"
#include "host/ioport_access.h"
#include "host/terminal.h"

namespace {

void print_help() {
  std::puts(
      "vulm-hw [--channel NAME]... [--no-bus-master] v<version> [dbg|DBG]\n\n"
      "Updates the flash firmware of a TALMERO ATAPI CD-ROM drive on this PC's own IDE\n"
      "channel, from the file <version>.vrd in the current directory, with vulm's screens\n"
      "in this terminal. Run it as root.\n\n"
      "Options:\n"
      "  --channel NAME   pass through this channel: primary, secondary, tertiary or\n"
      "                   quaternary (again for more); default: every primary or\n"
      "                   secondary channel of an IDE function that no kernel driver owns\n"
      "  --no-bus-master  go on when a channel has no bus-master block: its interrupts\n"
      "                   cannot be seen, and the link check counts none\n"
      "  --help           this text\n"
      "  --version        the version\n\n"
      "Positions on other channels read as empty. Before any port is touched it checks\n"
      "that it runs as root, that the kernel grants the ports (Secure Boot's lockdown\n"
      "refuses them), that no kernel driver owns them (it shows how to unbind one) and\n"
      "that the channel's interrupts can be seen; each refusal ends with status 64.\n");
  std::puts(host::exit_status_help(host::HostProgram::kVulmHw).c_str());
}

int channel_named(const char* name) {
  for (int c = 0; c < 4; ++c)
    if (std::strcmp(name, vpc::kChannelNames[c]) == 0) return c;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  vpc::MachineConfig config;  // no virtual device anywhere
  bool no_bus_master = false;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      print_help();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("vulm-hw (vulm) " VULM_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--no-bus-master") == 0) {
      no_bus_master = true;
    } else if (std::strcmp(argv[i], "--channel") == 0) {
      int c = i + 1 < argc ? channel_named(argv[i + 1]) : -1;
      if (c < 0) {
        std::fprintf(stderr,
                     "vulm-hw: --channel needs primary, secondary, tertiary or quaternary\n");
        return host::kStatusOwnError;
      }
      if (!config.host_channel(c)) config.host_channels.push_back({c});
      ++i;
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;  // the program's own command line
    }
  }
  std::vector<std::string> words(argv + i, argv + argc);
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
