// SPDX-License-Identifier: GPL-2.0-or-later
// A plain ATAPI (packet) device, and the face a TALMERO drive shows before
// its flash loader wakes. DEVICE RESET leaves the packet signature 0x14/0xEB
// in the cylinder registers and status 0x00, without an interrupt; READ
// BUFFER, an ATA command it does not have, is aborted (status 0x41) and
// raises the IRQ. It never takes part in the handshake. IDENTIFY DEVICE, a
// disk's command, is aborted with the signature in the registers (so that a
// driver knows a packet device); IDENTIFY PACKET DEVICE offers its 256
// words with an interrupt.
//
// A drive built on it overrides read()/write() once it has more to do (and
// calls these for the plain behaviour) and read_buffer() to see each 0xE4.
#pragma once

#include "vpc/ide/task_file_device.h"

namespace vpc {

class AtapiDevice : public TaskFileDevice {
 public:
  AtapiDevice(const DeviceConfig& config, const DeviceWiring& wiring);

 protected:
  void device_reset() override;
  void read_buffer() override;
  void identify_device() override;
  void identify_packet_device() override;

  // The registers as a reset leaves them.
  void load_signature();
  // What IDENTIFY PACKET DEVICE answers (a drive knows its version only
  // once its store is read).
  void set_identity(const IdentifyWords& words) { identity_ = words; }

 private:
  IdentifyWords identity_;
};

}  // namespace vpc
