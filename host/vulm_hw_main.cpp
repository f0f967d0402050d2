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
#include "host/run/position_list.h"
#include "host/terminal/terminal.h"
#include "host/view/end_words.h"
#include "host/view/exit_statuses.h"
#include "host/view/run.h"

namespace {

// Parses the options, settles which channels to pass through, and then either lists the drive
// positions on them or builds a machine over the real ports and runs the program in the terminal.
// run() returns the status and leaves the words for the last line in Ending; main() passes both on
// to say_how_it_ended() afterwards, so that listings, runs and refusals end the same way. Refusals
// of the command line or of an example firmware file come before a channel is opened.
const char kDescription[] =
    "vulm-hw [--channel NAME]... [--no-bus-master] [--query] [--position N] v<version> "
    "[dbg|DBG]\n"
    "vulm-hw [--channel NAME]... --list\n\n"
    "Updates the flash firmware of a TALMERO ATAPI CD-ROM drive on this PC's own IDE\n"
    "channel, from the file <version>.vrd in the current directory, with vulm's screens\n"
    "in this terminal. Run it as root.";

// The statuses it names are the table's (host/view/exit_statuses.h).
std::string footer() {
  std::string own = std::to_string(host::kStatusOwnError);
  return "--list shows what answers at each position before anything runs. Positions on\n"
         "other channels read as empty. Before any port is touched it checks that it runs\n"
         "as root, that the kernel grants the ports (Secure Boot's lockdown refuses them),\n"
         "that no kernel driver owns them (it shows how to unbind one) and that the\n"
         "channel's interrupts can be seen (not for --list); each refusal ends with\n"
         "status " +
         own + ". It refuses the example firmware file (" + own +
         ") except with --query. With\n--query: " + std::to_string(vulm::kExitDone) +
         " when the version was read, " + std::to_string(vulm::kExitKeyStop) +
         " when a key stopped the query, " + std::to_string(vulm::kExitNotDrive) +
         " for a\nposition that holds no TALMERO drive. Its last line says how the run ended, "
         "in\nwords.\n\n";
}

// How the run ended, in words, for the last line; a refusal's message,
// when vulm-hw refused to start.
struct Ending {
  // Set when a listing or a run has ended; it takes precedence over refusal in the last line.
  std::string words;
  // Stays empty for --help and --version, which therefore get no last line.
  std::string refusal;
};

// Standard error gets the whole message, but Ending keeps its first line only, because the end
// file holds a single line. The status is returned so that a caller can print, record and leave in
// one statement.
int refuse(Ending& ending, const std::string& message) {
  std::fprintf(stderr, "vulm-hw: %s\n", message.c_str());
  // Without a newline find() gives npos, and substr() then takes the whole message.
  ending.refusal = message.substr(0, message.find('\n'));
  return host::kStatusOwnError;
}

// The index in kChannelNames is the channel number the config uses, 0 to 3. The name must match
// exactly; -1 means that none did.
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
  // A file that did not open and a read that failed both give -1, which the resize below turns
  // into an empty string, as it does the 0 of an empty file.
  ssize_t got = file.is_open() ? file.read(bytes.data(), kEnough) : -1;
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// The positions of the channels passed through, and no program: the
// listing needs no interrupt, so a channel without a bus-master block is
// listed all the same.
int list_positions(vpc::MachineConfig& config, host::LinuxSystem& system, Ending& ending) {
  std::vector<int> channels;
  for (vpc::HostChannelConfig& h : config.host_channels) {
    // Set here whatever --no-bus-master says, and before open_host_channels() is given the config.
    h.no_bus_master = true;
    h.bus_master = 0;
    channels.push_back(h.channel);
  }
  host::open_host_channels(config, system);
  host::LinuxPorts ports;
  host::HostListingPorts listing(ports);
  std::string lines = host::position_lines(host::list_positions(listing, channels));
  // Flushed at once, so that the listing stands before the last line, which may go to standard
  // error.
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  std::fflush(stdout);
  ending.words = "listed the positions of " + std::to_string(channels.size()) +
                 (channels.size() == 1 ? " channel" : " channels") +
                 ": IDENTIFY only, nothing else was sent";
  // The status does not depend on what answered: a listing that finds no drive also ends with 0.
  return 0;
}

// Returns the exit status. ending and end_file belong to the caller, as they are needed after the
// machine and the ports made here are gone.
int run(int argc, char** argv, Ending& ending, std::string& end_file) {
  CLI::App app{kDescription, "vulm-hw"};
  host::use_synopsis_help(app);
  app.footer(footer() + host::exit_status_help(host::HostProgram::kVulmHw));
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", "vulm-hw (vulm) " VULM_VERSION, "the version");
  std::vector<std::string> channels;
  // Each --channel takes one name. With extra arguments allowed, a vector option would go on
  // taking words, and "--channel primary v106" would read v106 as a second channel.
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
               "\"position 2: TALMERO drive, firmware 1.05; nothing was sent\";\n"
               "vulm-hw answers the confirmation itself");
  bool list = false;
  app.add_flag("--list", list,
               "run no program: show what answers at each position of the\n"
               "channels (its kind, and the model, serial number and firmware\n"
               "revision IDENTIFY gives); nothing else is sent");
  // -1 stands for "not given"; the range check keeps the option itself from setting it.
  int position = -1;
  app.add_option("--position", position,
                 "answer the drive question with N (0-7) and confirm it: no\n"
                 "question is asked")
      ->type_name("N")
      ->check(CLI::Range(0, 7));
  app.add_option("--end-file", end_file,
                 "write the last line, how the run ended in words, into FILE\n"
                 "instead of standard error (the boot medium shows it)")
      ->type_name("FILE");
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
    // CLI11 throws for --help and --version too. A 0 from cli_exit() leaves with ending untouched,
    // so no last line follows.
    if (host::cli_exit(app, e) == 0) return 0;
    ending.refusal = "its command line (vulm-hw --help)";
    return host::kStatusOwnError;
  }
  vpc::MachineConfig config;  // no virtual device anywhere
  for (const std::string& name : channels) {
    int c = channel_named(name);
    if (c < 0) return refuse(ending, "--channel needs primary, secondary, tertiary or quaternary");
    // A channel named twice is added once.
    if (!config.host_channel(c)) config.host_channels.push_back({c});
  }
  std::vector<std::string> words = app.remaining();
  // Only a leading "--" is dropped, so "-- --help" hands --help to the program as its word. The
  // boot medium relies on this for firmware files whose names start with a dash.
  if (!words.empty() && words.front() == "--") {
    words.erase(words.begin());
  } else if (!words.empty() && words.front().size() > 1 && words.front()[0] == '-') {
    // A lone "-" has size 1 and passes as a word. Anything longer that starts with a dash stops
    // here, so that a mistyped option does not reach the program as its firmware word.
    return refuse(ending, "unknown option " + words.front() + " (vulm-hw --help lists them)");
  }
  if (list && !words.empty())
    return refuse(ending, "--list runs no program: give it no firmware word");
  // The first word names the file: v106 gives v106.vrd. With no words there is no name to look at,
  // and a query needs no check because it sends nothing.
  if (!words.empty() && !query && !example_allowed) {
    std::string file = words[0] + ".vrd";
    if (mkvrd::marks_example(firmware_start(file))) {
      return refuse(ending,
                    file + " is an example firmware file (its checksum line says " +
                        mkvrd::kExampleMarker +
                        "): made-up\n"
                        "  bytes that would ruin a real drive, so vulm-hw does not send it. Use "
                        "the\n"
                        "  firmware file made for your drive (--query reads the drive's version "
                        "with any\n"
                        "  file, as it sends nothing).");
    }
  }
  try {
    host::LinuxSystem system;
    if (config.host_channels.empty()) {
      std::string why;
      // Channels are searched for only when none was named. If none is free, why holds the reason,
      // and the throw below carries it to the catch at the end, which makes it the refusal.
      for (int c : host::free_channels(system, why)) config.host_channels.push_back({c});
      if (config.host_channels.empty()) throw host::InterlockRefusal(why);
    }
    // Done after the search above, so that the option reaches found channels as well as named
    // ones.
    for (vpc::HostChannelConfig& h : config.host_channels) h.no_bus_master = no_bus_master;
    // Branches off before the channels are opened, because list_positions() changes the config
    // first and opens them itself.
    if (list) return list_positions(config, system, ending);
    // Comes before the machine is built: if this throws, no machine exists and the program does
    // not run.
    host::open_host_channels(config, system);
    host::LinuxPorts ports;
    // ports is declared before m, so it outlives the machine that uses it. The state directory is
    // empty, as the config has no virtual drive whose state would need one.
    vpc::Machine m(config, vpc::ClockMode::Real, {}, &ports);
    // The keys are queued before the run starts, so they are already waiting when the program asks
    // its drive question.
    if (position >= 0)
      for (const vpc::TimedKey& k : host::position_keys(position)) m.keyboard.push(k);
    const host::ProgramView& view = host::host_program_view();
    host::DriveQuery drive_query(view);
    // Set before the run, so that the query sees it from its beginning.
    if (query) drive_query.watch(m);
    host::TerminalRun how;
    how.program = "vulm-hw";
    how.query = query;
    host::RunOutcome outcome = host::run_in_terminal(m, words, how);
    // drive_query is declared after m and so is destroyed first; clearing both watches leaves m
    // none that could point to it. Without a query this changes nothing.
    m.set_port_watch(nullptr);
    m.set_key_watch(nullptr);
    if (query) {
      // Printed once run_in_terminal() has returned, so that the result does not fall among the
      // program's screens. An empty result prints no line.
      std::string found = host::query_result(drive_query, outcome);
      if (!found.empty()) std::printf("%s\n", found.c_str());
      if (drive_query.stopped()) std::printf("%s\n", host::kAfterQuery);
      std::fflush(stdout);
    }
    // Worked out while m still exists, since the words are drawn from the machine as the run left
    // it. Without a firmware word the file name is passed as empty.
    ending.words = host::end_words(
        m, view,
        host::physical_run_facts(outcome.status, outcome.end, query,
                                 words.empty() ? std::string() : words[0] + ".vrd"));
    return outcome.status;
  } catch (const std::exception& e) {
    return refuse(ending, e.what());
  }
}

// The last line goes to the file named, when it can be written there.
void say_how_it_ended(int status, const Ending& ending, const std::string& end_file) {
  std::string line = "vulm-hw: status " + std::to_string(status) + ": ";
  // A refusal gets a line only when an end file was asked for, as its message is already on
  // standard error.
  if (!ending.words.empty())
    line += ending.words;
  else if (!ending.refusal.empty() && !end_file.empty())
    line += "refused to start, nothing was touched: " + ending.refusal;
  else
    return;  // a refusal's message says it all; --help, --version: no run
  if (!end_file.empty()) {
    if (std::FILE* f = std::fopen(end_file.c_str(), "w")) {
      bool written = std::fprintf(f, "%s\n", line.c_str()) > 0;
      // fprintf() may only fill the buffer, so a full disk can first show in fclose(). That call
      // stands first in the condition so that the file is closed even after a failed write. If
      // either failed, the line goes to standard error below.
      if (std::fclose(f) == 0 && written) return;
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  host::start_checked_stdout();
  Ending ending;
  std::string end_file;
  int status = run(argc, argv, ending, end_file);
  say_how_it_ended(status, ending, end_file);
  // What main() returns is the result of finish_stdout(), so everything meant for standard output
  // has to be written before this.
  return host::finish_stdout("vulm-hw", status);
}
