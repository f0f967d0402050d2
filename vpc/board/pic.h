// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's pair of 8259 interrupt controllers: the master at 0x20/0x21 with
// vectors 0x08-0x0F, the slave at 0xA0/0xA1 with vectors 0x70-0x77, cascaded
// on master line 2. Edge-triggered requests, fully nested priority, specific
// (0x60+n) and non-specific (0x20) end of interrupt, OCW3 register reads.
//
// Each raise is one edge. A device that raises its line several times at
// once (irqs_per_command) means several interrupts, so the edges after the
// first are kept and each one becomes a new request as soon as the one
// before it has been taken; like any request on a line that is in service,
// it then waits for that line's end of interrupt.
#pragma once

#include <cstdint>

#include "vpc/board/port_map.h"

namespace vpc {

class Pic {
 public:
  Pic(uint8_t master_mask, uint8_t slave_mask);

  // A device raises IRQ 0-15. IRQ 2 is the cascade: as on the AT bus, a
  // device wired to it reaches the processor as IRQ 9.
  void raise(int irq);
  // A request could be taken now (interrupts permitting).
  // Asked at every platform call, so kept up to date by every change instead.
  bool deliverable() const { return deliverable_; }
  // The processor takes the request: marks it in service; returns its IRQ.
  int acknowledge();
  static uint8_t vector_of(int irq) {
    return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + (irq - 8));
  }

  // Ports 0x20, 0x21, 0xA0, 0xA1.
  uint8_t read(uint16_t port) const;
  void write(uint16_t port, uint8_t value);
  // Installs those four ports.
  void install_ports(PortMap& ports);

  uint8_t mask(int chip) const { return chip_[chip].imr; }
  uint8_t in_service(int chip) const { return chip_[chip].isr; }
  uint8_t requests(int chip) const { return chip_[chip].irr; }

 private:
  uint8_t master_port_read(uint16_t offset) { return read(static_cast<uint16_t>(0x20 + offset)); }
  void master_port_write(uint16_t offset, uint8_t value) {
    write(static_cast<uint16_t>(0x20 + offset), value);
  }
  uint8_t slave_port_read(uint16_t offset) { return read(static_cast<uint16_t>(0xA0 + offset)); }
  void slave_port_write(uint16_t offset, uint8_t value) {
    write(static_cast<uint16_t>(0xA0 + offset), value);
  }

  struct Chip {
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t imr = 0xFF;
    uint32_t later_edges[8] = {};  // edges still to come after the latched one
    bool read_isr = false;         // OCW3: which register a command-port read shows
    int init_step = 0;             // ICW2-ICW4 still to come after an ICW1
    bool expect_icw4 = false;
    bool single = false;  // ICW1 bit 1: no ICW3 follows
    uint8_t vector_base = 0;
  };
  static constexpr uint8_t kCascadeLine = 2;

  // The highest-priority line of a chip that may interrupt, or -1.
  static int chip_candidate(const Chip& c, uint8_t extra_request);
  int next_irq() const;
  static void take(Chip& c, int line);
  static void end_of_interrupt(Chip& c, int line);
  void command(Chip& c, uint8_t value);
  void data(Chip& c, uint8_t value);

  void refresh() { deliverable_ = (chip_[0].irr | chip_[1].irr) != 0 && next_irq() >= 0; }

  Chip chip_[2];
  bool deliverable_ = false;
};

}  // namespace vpc
