// SPDX-License-Identifier: GPL-2.0-or-later
// /init of the vulm boot medium (vulm-mkboot): mounts what vulm-hw needs,
// loads the USB keyboard modules and nothing else (no driver touches an IDE
// channel), shows on the console which IDE functions and channels the PC has,
// what answers at each position of those channels (IDENTIFY, once at start)
// and which firmware files the medium holds, runs vulm-hw on the free legacy
// channels with the file the operator chose (one file: no question), shows
// vulm-hw's own words for how the run ended, and restarts or powers off the
// PC on a key. The boot entry "vulm.query" reads the drive's version only.
// Every line it prints is fitted to the console's width at word boundaries.
// Nothing is written to any disk of the PC: everything lives in memory.
#include <dirent.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/wrapped_text.h"
#include "host/launcher_text.h"
#include "host/linux/ioport_access.h"
#include "host/run/position_list.h"
#include "host/view/end_words.h"
#include "host/vulm_boot_init_words.h"

namespace {

constexpr char kConsole[] = "/dev/tty1";
constexpr char kFirmwareDir[] = "/firmware";
constexpr char kModuleList[] = "/etc/vulm/modules";
constexpr char kVulmHw[] = "/bin/vulm-hw";
constexpr char kEndFile[] = "/run/vulm-hw.end";  // vulm-hw's last line
constexpr size_t kDefaultColumns = 80;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Text fitted to the console's width, read anew each time (a font change
// or a resize takes effect).
void say_fitted(const std::string& text) {
  winsize size{};
  size_t columns = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                       ? size.ws_col
                       : kDefaultColumns;
  say(host::fit_to_width(text, columns));
}

// A console of 25 rows has none below the program's 80 x 25 screen for
// vulm-hw's status row (what it does, and in a query that nothing will be
// sent). A VGA text console gets 28 rows from a font of 14 lines instead of
// 16: the same glyphs without their top and bottom line, which hold no ink
// in a PC's fonts but for the block and line characters, which stay joined.
void make_room_below_the_screen() {
  constexpr unsigned kPitch = 32, kMaxGlyphs = 512, kFrom = 16, kTo = 14;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row > 25) return;
  std::vector<unsigned char> glyphs(kMaxGlyphs * kPitch);
  console_font_op op{};
  op.op = KD_FONT_OP_GET;
  op.width = 8;
  op.height = kPitch;
  op.charcount = kMaxGlyphs;
  op.data = glyphs.data();
  if (ioctl(STDOUT_FILENO, KDFONTOP, &op) != 0 || op.width != 8 || op.height != kFrom) return;
  for (unsigned c = 0; c < op.charcount; ++c) {
    unsigned char* glyph = glyphs.data() + c * kPitch;
    std::memmove(glyph, glyph + 1, kTo);
    std::memset(glyph + kTo, 0, kPitch - kTo);
  }
  op.op = KD_FONT_OP_SET;
  op.height = kTo;
  op.flags = 0;
  ioctl(STDOUT_FILENO, KDFONTOP, &op);
}

// The console as standard input, output and error, and as the controlling
// terminal, so that Ctrl-C reaches vulm-hw.
void take_console() {
  setsid();
  int fd = open(kConsole, O_RDWR);
  if (fd < 0) return;
  ioctl(fd, TIOCSCTTY, 1);
  for (int i = 0; i < 3; ++i) dup2(fd, i);
  if (fd > 2) close(fd);
}

// The USB keyboard and host controller modules, in the order the list gives
// (dependencies first). A PC without USB keyboards needs none of them.
void load_modules() {
  for (const std::string& path : lines_of(kModuleList)) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    syscall(SYS_finit_module, fd, "", 0);
    close(fd);
  }
}

using boot::Firmware;

std::vector<Firmware> firmware_files() {
  std::vector<Firmware> files;
  if (DIR* d = opendir(kFirmwareDir)) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".vrd") != 0) continue;
      std::string version = host::firmware_file_version(std::string(kFirmwareDir) + "/" + name);
      files.push_back({name, name.substr(0, name.size() - 4), version.empty() ? "?" : version});
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end(),
            [](const Firmware& a, const Firmware& b) { return a.file < b.file; });
  return files;
}

// The PC's IDE and SATA functions as the operator's BIOS set them up;
// channels: those vulm-hw will use.
std::string storage_functions(std::vector<int>& channels) {
  std::string out;
  std::vector<std::string> devices;
  if (DIR* d = opendir("/sys/bus/pci/devices")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') devices.push_back(e->d_name);
    closedir(d);
  }
  std::sort(devices.begin(), devices.end());
  bool ahci = false;
  for (const std::string& device : devices) {
    unsigned long pci_class =
        std::strtoul(read_text("/sys/bus/pci/devices/" + device + "/class").c_str(), nullptr, 16);
    unsigned base_sub = pci_class >> 8, interface = pci_class & 0xFF;
    if (base_sub == 0x0101) {
      bool legacy_primary = (interface & 0x01) == 0, legacy_secondary = (interface & 0x04) == 0;
      out += "  " + device + "  IDE function: primary channel " +
             (legacy_primary ? "0x1F0 (legacy)" : "native mode") + ", secondary channel " +
             (legacy_secondary ? "0x170 (legacy)" : "native mode") + "\n";
    } else if (base_sub == 0x0106) {
      ahci = true;
      out += "  " + device + "  SATA function (AHCI): vulm cannot reach drives on it\n";
    }
  }
  if (out.empty()) out = "  no IDE or SATA function found\n";
  if (ahci)
    out +=
        "  A drive on the SATA function is out of reach: set the BIOS's SATA mode to IDE\n"
        "  (legacy, compatible), not AHCI, and start again.\n";
  host::LinuxSystem system;
  std::string why;
  try {
    channels = host::free_channels(system, why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (channels.empty()) out += "  vulm-hw has no channel to use: " + why + "\n";
  for (int channel : channels)
    out += std::string("  vulm-hw uses the ") + (channel == 0 ? "primary" : "secondary") +
           " channel: positions " + std::to_string(channel * 2) + " (master) and " +
           std::to_string(channel * 2 + 1) + " (slave)\n";
  return out;
}

// What answers at each position of those channels, read once at start:
// IDENTIFY only, before anything else ran (a drive whose loader a query
// woke would meet it in a state nothing tells about).
std::string positions_at_start(const std::vector<int>& channels) {
  if (channels.empty()) return {};
  vpc::MachineConfig config;
  for (int channel : channels) config.host_channels.push_back({channel, -1, 0, true});
  std::string lines;
  try {
    host::LinuxSystem system;
    host::open_host_channels(config, system);
    host::LinuxPorts ports;
    host::HostListingPorts listing(ports);
    lines = host::position_lines(host::list_positions(listing, channels));
  } catch (const std::exception& e) {
    return std::string(" What answers on those channels cannot be read: ") + e.what() + "\n";
  }
  std::string out = " What answers there (IDENTIFY, read at start; nothing else was sent):\n";
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    out += "  " + lines.substr(at, end - at + 1);
    at = end + 1;
  }
  return out;
}

// Runs vulm-hw; its status, or 128 + the signal that ended it, or -1.
// reported: its own last line, how the run ended.
int run_vulm_hw(const Firmware& firmware, bool query, std::string& reported) {
  std::remove(kEndFile);
  say("\033[H\033[2J");
  pid_t child = fork();
  if (child == 0) {
    if (chdir(kFirmwareDir) != 0) _exit(127);
    std::vector<std::string> words =
        launcher::vulm_hw_words(kVulmHw, kEndFile, query, firmware.word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(kVulmHw, argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return -1;
  std::vector<std::string> said = lines_of(kEndFile);
  reported = said.empty() ? std::string() : said.front();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One key from the console, without echo or line editing.
int read_key() {
  termios saved{};
  bool raw = tcgetattr(0, &saved) == 0;
  if (raw) {
    termios t = saved;
    t.c_lflag &= ~(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
  }
  unsigned char c = 0;
  ssize_t n = read(0, &c, 1);
  if (raw) tcsetattr(0, TCSANOW, &saved);
  return n == 1 ? c : -1;
}

[[noreturn]] void leave(int how) {
  sync();
  reboot(how);
  for (;;) pause();
}

}  // namespace

int main() {
  mount("proc", "/proc", "proc", 0, nullptr);
  mount("sysfs", "/sys", "sysfs", 0, nullptr);
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  mkdir("/run", 0755);
  take_console();
  make_room_below_the_screen();
  setenv("TERM", "linux", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("HOME", "/", 1);
  setenv("PATH", "/bin", 1);
  load_modules();

  std::vector<Firmware> files = firmware_files();
  std::vector<int> channels;
  std::string functions = storage_functions(channels);
  std::string positions = positions_at_start(channels);
  bool query_first = read_text("/proc/cmdline").find("vulm.query") != std::string::npos;
  for (;;) {
    int status = -1;
    std::string reported;
    if (query_first && !files.empty()) {
      query_first = false;
      status = run_vulm_hw(files[0], true, reported);
    } else {
      say_fitted(boot::menu_text(files, functions, positions));
      int key = read_key();
      size_t chosen = files.size();
      bool query = false;
      if (key == 'r' || key == 'R') leave(RB_AUTOBOOT);
      if (key == 'p' || key == 'P') leave(RB_POWER_OFF);
      if ((key == 'q' || key == 'Q') && !files.empty()) {
        query = true;
        chosen = 0;
      } else if ((key == '\r' || key == '\n') && files.size() == 1) {
        chosen = 0;
      } else if (files.size() > 1 && key >= '1' && key - '1' < static_cast<int>(files.size())) {
        chosen = static_cast<size_t>(key - '1');
      }
      if (chosen == files.size()) continue;
      status = run_vulm_hw(files[chosen], query, reported);
    }
    say_fitted("\n\n " + boot::end_text(status, reported) + "\n");
  }
}
