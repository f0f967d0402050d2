// SPDX-License-Identifier: GPL-2.0-or-later
// /init of the QEMU test guests: mounts what vulm-pc needs, loads the
// kernel modules the case asks for, runs vulm-pc (or the program the case
// names) with the case's words in /case (its standard input /case/stdin, or
// the third serial port where the case's keys come late), sends every file
// it wrote (/out) and its status through the second serial port, and powers
// the guest off.
#include <fcntl.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned short kBochsShutdownPort = 0x8900;

std::vector<std::string> lines_of(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

void load_modules() {
  for (const std::string& path : lines_of("/case/modules")) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    long done = fd < 0 ? -1 : syscall(SYS_finit_module, fd, "", 0);
    if (done != 0) std::perror(("guest-init: cannot load " + path).c_str());
    if (fd >= 0) close(fd);
  }
}

// The program named in /case/program (vulm-pc unless it says otherwise),
// its standard input from /case/stdin where there is one.
int run_program() {
  std::vector<std::string> words = lines_of("/case/args");
  std::vector<std::string> named = lines_of("/case/program");
  std::string program = named.empty() ? "/bin/vulm-pc" : named[0];
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (chdir("/case") != 0) _exit(120);
    int out = open("/out/stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("/out/stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/case/stdin", O_RDONLY);
    // A case whose keys come late reads them from the third serial port.
    if (in < 0 && access("/case/keys-on-serial", F_OK) == 0) {
      in = open("/dev/ttyS2", O_RDONLY | O_NOCTTY);
      termios raw{};
      if (in >= 0 && tcgetattr(in, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(in, TCSANOW, &raw);
      }
    }
    if (in >= 0) dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return 126;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// "@@@ file NAME SIZE\n" and the bytes, for each output; then the status.
// The port is raw (no CR before LF) and drained before the power-off.
void send_outputs(int status) {
  int fd = open("/dev/ttyS1", O_WRONLY | O_NOCTTY);
  termios raw{};
  if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  std::FILE* serial = fd >= 0 ? fdopen(fd, "w") : stdout;
  for (const std::string& name : lines_of("/case/outputs")) {
    std::ifstream in("/out/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(serial, "@@@ file %s %zu\n", name.c_str(), bytes.size());
    std::fwrite(bytes.data(), 1, bytes.size(), serial);
    std::fputc('\n', serial);
  }
  std::fprintf(serial, "@@@ status %d\n@@@ end\n", status);
  std::fflush(serial);
  tcdrain(fileno(serial));
}

}  // namespace

int main() {
  mount("proc", "/proc", "proc", 0, nullptr);
  mount("sysfs", "/sys", "sysfs", 0, nullptr);
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  mkdir("/out", 0755);
  load_modules();
  send_outputs(run_program());
  sync();
  // Bochs ends when "Shutdown" is written to its port 0x8900; QEMU has
  // nothing there and powers off by ACPI.
  if (ioperm(kBochsShutdownPort, 1, 1) == 0)
    for (const char* c = "Shutdown"; *c; ++c)
      outb(static_cast<unsigned char>(*c), kBochsShutdownPort);
  reboot(RB_POWER_OFF);
  return 0;
}
