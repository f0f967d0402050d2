// vulm: the operator's program on the virtual PC, in the terminal, with the
// real clock. The command line is the program's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/harness.h"
#include "host/terminal.h"

namespace {

std::string state_directory() {
  if (const char* s = std::getenv("VULM_STATE"); s && *s) return s;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/vulm";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/vulm";
  return ".vulm-state";
}

void print_help() {
  std::puts(
      "vulm v<version> [dbg|DBG]\n\n"
      "Updates the flash firmware of a TALMERO ATAPI CD-ROM drive from the file\n"
      "<version>.vrd in the current directory (for example: vulm v106 reads v106.vrd).\n"
      "dbg or DBG shows the diagnostic layout.\n\n"
      "Here it runs on a virtual PC:\n"
      "  VULM_MACHINE  machine description (TOML); default: a hard disk at position 0\n"
      "                and a TALMERO drive holding version 1.05 at position 2\n"
      "  VULM_STATE    where the drives keep flash and version records between runs;\n"
      "                default: ${XDG_STATE_HOME:-$HOME/.local/state}/vulm");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help();
    return 0;
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  try {
    vpc::MachineConfig config = vpc::MachineConfig::default_machine();
    if (const char* file = std::getenv("VULM_MACHINE"); file && *file)
      config = vpc::load_machine_file(file);
    if (!config.host_channels.empty())
      throw std::runtime_error(
          "the machine file passes a channel of the real PC through ([[host_channel]]): "
          "that is vulm-hw's work (or vulm-pc's)");
    std::string state = state_directory();
    std::filesystem::create_directories(state);
    vpc::Machine m(config, vpc::ClockMode::Real, state);
    return host::run_in_terminal(m, words);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vulm: %s\n", e.what());
    return 64;  // the virtual PC could not be set up: no status of the program
  }
}
