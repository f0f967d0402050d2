// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/board/pic.h"

namespace vpc {

Pic::Pic(uint8_t master_mask, uint8_t slave_mask) {
  chip_[0].imr = master_mask;
  chip_[1].imr = slave_mask;
  chip_[0].vector_base = 0x08;
  chip_[1].vector_base = 0x70;
  refresh();
}

void Pic::raise(int irq) {
  if (irq < 0 || irq > 15) return;
  if (irq == kCascadeLine) irq = 9;
  Chip& c = chip_[irq / 8];
  int line = irq % 8;
  uint8_t bit = static_cast<uint8_t>(1u << line);
  if (c.irr & bit) {
    if (c.later_edges[line] != UINT32_MAX) ++c.later_edges[line];
  } else {
    c.irr = static_cast<uint8_t>(c.irr | bit);
  }
  refresh();
}

int Pic::chip_candidate(const Chip& c, uint8_t extra_request) {
  uint8_t pending = static_cast<uint8_t>((c.irr | extra_request) & ~c.imr);
  for (int line = 0; line < 8; ++line) {
    uint8_t bit = static_cast<uint8_t>(1u << line);
    if (c.isr & bit) return -1;  // equal or higher priority in service
    if (pending & bit) return line;
  }
  return -1;
}

int Pic::next_irq() const {
  // The slave's output is the master's request on the cascade line; the
  // master's own latch on that line is never set (raise moves IRQ 2 to 9).
  int slave = chip_candidate(chip_[1], 0);
  uint8_t cascade = slave >= 0 ? static_cast<uint8_t>(1u << kCascadeLine) : 0x00;
  int master = chip_candidate(chip_[0], cascade);
  if (master < 0) return -1;
  return master == kCascadeLine ? 8 + slave : master;
}

void Pic::take(Chip& c, int line) {
  uint8_t bit = static_cast<uint8_t>(1u << line);
  c.isr = static_cast<uint8_t>(c.isr | bit);
  if (c.later_edges[line] > 0) {
    --c.later_edges[line];  // the next edge is latched at once
  } else {
    c.irr = static_cast<uint8_t>(c.irr & ~bit);
  }
}

int Pic::acknowledge() {
  int irq = next_irq();
  if (irq < 0) return -1;
  if (irq >= 8) {
    take(chip_[1], irq - 8);
    chip_[0].isr = static_cast<uint8_t>(chip_[0].isr | (1u << kCascadeLine));
  } else {
    take(chip_[0], irq);
  }
  refresh();
  return irq;
}

uint8_t Pic::read(uint16_t port) const {
  const Chip& c = chip_[port >= 0xA0 ? 1 : 0];
  if (port & 1) return c.imr;
  return c.read_isr ? c.isr : c.irr;
}

void Pic::write(uint16_t port, uint8_t value) {
  Chip& c = chip_[port >= 0xA0 ? 1 : 0];
  if (port & 1)
    data(c, value);
  else
    command(c, value);
  refresh();
}

void Pic::end_of_interrupt(Chip& c, int line) {
  c.isr = static_cast<uint8_t>(c.isr & ~(1u << line));
}

void Pic::command(Chip& c, uint8_t value) {
  if (value & 0x10) {  // ICW1: start of initialisation
    c = Chip{.irr = 0,
             .isr = 0,
             .imr = 0,
             .later_edges = {},
             .read_isr = false,
             .init_step = 1,
             .expect_icw4 = (value & 0x01) != 0,
             .single = (value & 0x02) != 0,
             .vector_base = c.vector_base};
    return;
  }
  if (value & 0x08) {  // OCW3
    if (value & 0x02) c.read_isr = value & 0x01;
    return;
  }
  // OCW2: end of interrupt.
  switch (value & 0xE0) {
    case 0x20:  // non-specific: the highest priority in service
      for (int line = 0; line < 8; ++line) {
        if (c.isr & (1u << line)) {
          end_of_interrupt(c, line);
          break;
        }
      }
      break;
    case 0x60:  // specific
      end_of_interrupt(c, value & 7);
      break;
    default:  // rotation commands: not used on the PC
      break;
  }
}

void Pic::data(Chip& c, uint8_t value) {
  switch (c.init_step) {
    case 1:
      c.vector_base = static_cast<uint8_t>(value & 0xF8);
      c.init_step = !c.single ? 2 : c.expect_icw4 ? 3 : 0;
      return;
    case 2:  // ICW3: the cascade wiring is fixed on the PC
      c.init_step = c.expect_icw4 ? 3 : 0;
      return;
    case 3:
      c.init_step = 0;
      return;
    default:
      c.imr = value;
  }
}

void Pic::install_ports(PortMap& ports) {
  ports.install(member_ports<Pic, &Pic::master_port_read, &Pic::master_port_write>(0x20, 2, *this));
  ports.install(member_ports<Pic, &Pic::slave_port_read, &Pic::slave_port_write>(0xA0, 2, *this));
}

}  // namespace vpc
