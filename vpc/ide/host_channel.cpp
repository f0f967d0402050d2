// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/ide/host_channel.h"

#include "vpc/board/pic.h"

namespace vpc {

HostChannel::HostChannel(HostPorts& ports, const ChannelInfo& channel, uint16_t bus_master,
                         Pic& pic, int irq)
    : ports_(ports),
      base_(channel.base),
      control_(channel.control()),
      bus_master_(bus_master),
      pic_(pic),
      irq_(irq) {}

void HostChannel::start() {
  write_control(0, kDeviceControlAtStart);
  // An interrupt latched before the run (a kernel driver's last command)
  // is not the program's.
  take_latched_interrupt();
}

bool HostChannel::take_latched_interrupt() {
  if (bus_master_ == 0) return false;
  uint16_t status_port = static_cast<uint16_t>(bus_master_ + kBusMasterStatusOffset);
  uint8_t status = ports_.in8(status_port);
  ++polls_;
  if ((status & kBusMasterInterrupt) == 0) return false;
  // Bits 1 and 2 clear where a 1 is written, 5 and 6 take what is written:
  // only the interrupt bit goes, the DMA-capable bits as they were.
  ports_.out8(status_port, static_cast<uint8_t>((status & kBusMasterKeep) | kBusMasterInterrupt));
  ++clears_;
  return true;
}

void HostChannel::poll() {
  if (take_latched_interrupt()) pic_.raise(irq_);
}

}  // namespace vpc
