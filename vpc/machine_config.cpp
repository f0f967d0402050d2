// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/machine_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vpc {

// Builds the default machine, finds devices and host channels by number, and loads a machine file
// into a MachineConfig. Both lookups scan in order and give the first match or nullptr; in the
// default machine position 2 is the TALMERO drive and position 1 is vacant. load_machine_file
// checks the open, the file type and the stated size before it reads, then passes the text and the
// path to parse_machine_toml. The failures it finds itself leave as a MachineFileError beginning
// with the path.
MachineConfig MachineConfig::default_machine() {
  MachineConfig m;
  DeviceConfig disk;
  disk.position = 0;
  disk.kind = DeviceKind::Ata;
  DeviceConfig drive;
  drive.position = 2;
  drive.kind = DeviceKind::Talmero;
  drive.version = "1.05";
  m.devices = {disk, drive};
  return m;
}

// The pointer leads into devices, so it must not outlive this object or a change to that list.
const DeviceConfig* MachineConfig::device_at(int position) const {
  for (const DeviceConfig& d : devices)
    if (d.position == position) return &d;
  return nullptr;
}

const HostChannelConfig* MachineConfig::host_channel(int channel) const {
  for (const HostChannelConfig& h : host_channels)
    if (h.channel == channel) return &h;
  return nullptr;
}

MachineConfig load_machine_file(const std::string& path) {
  // Opened without waiting (a FIFO would block the open), then looked at.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw MachineFileError(path + ": cannot open the machine file: " + std::strerror(errno));
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0)
    throw MachineFileError(path + ": cannot read the machine file: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw MachineFileError(path + ": is a directory, not a machine file");
  if (!S_ISREG(st.st_mode))
    throw MachineFileError(
        path + ": is not a regular file (a FIFO, socket or device), not a machine file");
  if (static_cast<uint64_t>(st.st_size) > kMaxMachineFileBytes)
    throw MachineFileError(path + ": larger than " + std::to_string(kMaxMachineFileBytes >> 20) +
                           " MiB (" + std::to_string(st.st_size) + " bytes)");
  // One byte more than the bound may hold, so a file that grew is still caught.
  std::string text(kMaxMachineFileBytes + 1, '\0');
  size_t length = 0;
  // A read may return less than asked, so each pass continues at length, and an interrupted one is
  // repeated. The loop ends at end of file or with the buffer full.
  for (;;) {
    ssize_t n = read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw MachineFileError(path + ": cannot read the machine file: " + std::strerror(errno));
    if (n == 0 || (length += static_cast<size_t>(n)) == text.size()) break;
  }
  // Cuts off the zero padding that was never read into.
  text.resize(length);
  return parse_machine_toml(text, path);
}

}  // namespace vpc
