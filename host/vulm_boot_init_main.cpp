// SPDX-License-Identifier: GPL-2.0-or-later
// /init of the vulm boot medium (vulm-mkboot): mounts what vulm-hw needs,
// loads the USB keyboard modules and nothing else (no driver touches an IDE
// channel), shows on the console which IDE functions and channels the PC has
// and which firmware files the medium holds, runs vulm-hw on the free legacy
// channels with the file the operator chose (one file: no question), says
// how the run ended in an operator's words, and restarts or powers off the
// PC on a key. The boot entry "vulm.query" reads the drive's version only.
// Nothing is written to any disk of the PC: everything lives in memory.
#include <dirent.h>
#include <fcntl.h>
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

#include "host/linux/ioport_access.h"
#include "host/view/exit_statuses.h"
#include "host/vulm_boot_init_words.h"
#include "src/exit_status.h"

namespace {

constexpr char kConsole[] = "/dev/tty1";
constexpr char kFirmwareDir[] = "/firmware";
constexpr char kModuleList[] = "/etc/vulm/modules";
constexpr char kVulmHw[] = "/bin/vulm-hw";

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

struct Firmware {
  std::string file;  // v106.vrd
  std::string word;  // v106, vulm-hw's command line
  std::string version;
};

// "1.06" from the header line's bytes 6-7, or "?".
std::string version_of(const std::string& path) {
  std::ifstream in(path);
  std::string header;
  std::getline(in, header);
  if (header.size() < 16) return "?";
  std::string bcd = header.substr(13, 3);  // the low three digits of bytes 6-7
  return std::string(1, bcd[0]) + "." + bcd.substr(1);
}

std::vector<Firmware> firmware_files() {
  std::vector<Firmware> files;
  if (DIR* d = opendir(kFirmwareDir)) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".vrd") != 0) continue;
      files.push_back({name, name.substr(0, name.size() - 4),
                       version_of(std::string(kFirmwareDir) + "/" + name)});
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end(),
            [](const Firmware& a, const Firmware& b) { return a.file < b.file; });
  return files;
}

// The PC's IDE and SATA functions as the operator's BIOS set them up.
std::string storage_functions() {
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
  std::vector<int> channels;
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

// What the end of a run means for the operator, and what to do.
std::string end_line(int status, bool query) {
  std::string s = "vulm-hw ended with status " + std::to_string(status) + ": ";
  switch (status) {
    case vulm::kExitDone:
      return s + (query ? "the version was read (above); nothing was sent."
                        : "the drive was flashed, or you declined before anything was sent\n"
                          "(the screen above showed which). After a flash, restart the PC.");
    case vulm::kExitUsage:
    case vulm::kExitFirmwareFile:
      return s + "the firmware file was refused (the message above says why).";
    case vulm::kExitKeyStop:
      return s + (query ? "a key stopped the query; nothing was sent."
                        : "a key stopped the run: the firmware was not, or not completely,\n"
                          "sent. Flash again before the drive is used.");
    case vulm::kExitNotDrive:
      return s +
             "not a TALMERO drive: the chosen position gave no answer to the\n"
             "version query. Nothing was sent. Choose the drive's position.";
    case vulm::kExitDriveError:
      return s + "the drive reported an error: the flash did not complete. Flash again.";
    case host::kStatusOwnError:  // vulm-hw's own checks refused
      return s + "vulm-hw refused to start (its message is above).";
    case host::kStatusInterrupted:
      return s + "Ctrl-C stopped it.";
  }
  return s + "it did not end as vulm does.";
}

int run_vulm_hw(const Firmware& firmware, bool query) {
  say("\033[H\033[2J");
  pid_t child = fork();
  if (child == 0) {
    if (chdir(kFirmwareDir) != 0) _exit(127);
    std::vector<std::string> words = launcher::vulm_hw_words(kVulmHw, query, firmware.word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(kVulmHw, argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return -1;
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

void show_menu(const std::vector<Firmware>& files, const std::string& functions) {
  std::string text = "\n vulm boot medium " VULM_VERSION
                     ": firmware for TALMERO ATAPI CD-ROM drives\n\n"
                     " IDE functions of this PC:\n" +
                     functions + "\n Firmware files on this medium:\n";
  for (size_t i = 0; i < files.size(); ++i)
    text += "  " + (files.size() > 1 ? std::to_string(i + 1) + ") " : std::string()) +
            files[i].file + "  version " + files[i].version + "\n";
  text += "\n";
  if (files.size() == 1)
    text += " Enter  flash the drive with " + files[0].file + "\n";
  else if (files.size() > 1)
    text += " 1-" + std::to_string(files.size()) + "    flash the drive with that file\n";
  if (!files.empty()) text += " Q      read the drive's version only: nothing is sent\n";
  text += " R      restart the PC\n P      power the PC off\n";
  say(text);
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
  take_console();
  setenv("TERM", "linux", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("HOME", "/", 1);
  setenv("PATH", "/bin", 1);
  load_modules();

  std::vector<Firmware> files = firmware_files();
  std::string functions = storage_functions();
  bool query_first = read_text("/proc/cmdline").find("vulm.query") != std::string::npos;
  for (;;) {
    int status = -1;
    bool query = false;
    if (query_first && !files.empty()) {
      query_first = false;
      query = true;
      status = run_vulm_hw(files[0], true);
    } else {
      show_menu(files, functions);
      int key = read_key();
      size_t chosen = files.size();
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
      status = run_vulm_hw(files[chosen], query);
    }
    say("\n\n " + end_line(status, query) + "\n");
  }
}
