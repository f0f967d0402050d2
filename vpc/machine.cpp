#include "vpc/machine.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vpc {
namespace {

// The BIOS's own routines for the hardware interrupt vectors: a
// non-specific end of interrupt (slave first for lines 8-15), then return.
template <int Irq>
void bios_irq_routine() {
  Machine& m = current_machine();
  if (Irq >= 8) m.port_out(0xA0, 0x20);
  m.port_out(0x20, 0x20);
}

template <int... Irq>
constexpr std::array<vulm::isr_t, sizeof...(Irq)> bios_routines(
    std::integer_sequence<int, Irq...>) {
  return {&bios_irq_routine<Irq>...};
}

void bios_iret() {}

}  // namespace

bool FrontEnd::await_key(Machine& m) {
  std::optional<TimedKey> next = m.keyboard.next();
  if (!next) return false;
  // On the real clock the wait is slept: it ends at the time limit.
  m.clock.advance_to_ns(m.clock.mode() == ClockMode::Real ? std::min(next->at_ns, m.deadline_ns())
                                                          : next->at_ns);
  return true;
}

void FrontEnd::idle_until(Machine& m, uint64_t wake_ns) {
  m.clock.advance_to_ns(wake_ns);
}

CurrentMachine::CurrentMachine(Machine& m) : previous_(g_current_machine) {
  g_current_machine = &m;
}
CurrentMachine::~CurrentMachine() {
  g_current_machine = previous_;
}

Machine::Machine(const MachineConfig& config, ClockMode clock_mode, std::string state_dir,
                 HostPorts* host_ports)
    : clock(clock_mode, config.io_ns),
      pic(config.master_mask, config.slave_mask),
      config_(config),
      idles_(clock_mode == ClockMode::Real) {
  memory.write16(0x40, 0x63, config.mono ? 0x3B4 : 0x3D4);
  memory.write16(0x40, 0x4E, config.page_offset);
  // The screen starts blank, light grey on black.
  uint16_t segment = video_segment();
  for (int cell = 0; cell < 80 * 25; ++cell) {
    uint16_t offset = static_cast<uint16_t>(config.page_offset + cell * 2);
    memory.write8(segment, offset, ' ');
    memory.write8(segment, static_cast<uint16_t>(offset + 1), 0x07);
  }
  for (auto& v : vectors_) v = &bios_iret;
  constexpr auto routines = bios_routines(std::make_integer_sequence<int, 16>{});
  for (int irq = 0; irq < 16; ++irq) vectors_[Pic::vector_of(irq)] = routines[irq];

  for (const DeviceConfig& d : config.devices) {
    int channel = d.position / 2;
    DeviceWiring wiring;
    wiring.pic = &pic;
    wiring.clock = &clock;
    wiring.irq = d.irq >= 0 ? d.irq : kChannels[channel].irq;
    wiring.position = d.position;
    wiring.state_dir = state_dir;
    channels[channel].attach(d.position % 2, make_device(d, wiring));
  }
  for (const HostChannelConfig& h : config.host_channels) {
    if (host_ports == nullptr) throw std::invalid_argument("a host channel needs the host's ports");
    uint16_t bus_master = h.bus_master > 0 ? static_cast<uint16_t>(h.bus_master) : 0;
    int irq = h.irq >= 0 ? h.irq : kChannels[h.channel].irq;
    auto c =
        std::make_unique<HostChannel>(*host_ports, kChannels[h.channel].base, bus_master, pic, irq);
    c->start();
    if (c->has_bus_master()) ++host_polls_;
    host_channels[h.channel] = std::move(c);
    any_host_channel_ = true;
  }
}

Machine::~Machine() {
  close_all_files();
}

void Machine::deliver_interrupts() {
  // Each delivery runs the routine with interrupts off; iret turns them on.
  for (int guard = 0; guard < 64 && interrupts_on_ && pic.deliverable(); ++guard) {
    int irq = pic.acknowledge();
    ++interrupts_delivered;
    if (trace_) trace_->irq(irq);
    interrupts_on_ = false;
    vulm::vector_t routine = vectors_[Pic::vector_of(irq)];
    try {
      if (routine != nullptr) routine();
    } catch (...) {
      interrupts_on_ = true;
      throw;
    }
    interrupts_on_ = true;
  }
}

void Machine::poll_host_channels() {
  for (std::unique_ptr<HostChannel>& c : host_channels)
    if (c) c->poll();
}

void Machine::periodic_checks() {
  check_countdown_ = kCheckEvery;
  check_deadline();
  if (front_end_ != nullptr && (poll_countdown_ -= kCheckEvery) <= 0) poll_front_end();
}

void Machine::poll_front_end() {
  poll_countdown_ = kPollEvery;
  front_end_->poll(*this);
}

// The channel whose task file (base+0..7) or device control (base+0x206)
// holds this port, if it is passed through.
HostChannel* Machine::host_channel_at(uint16_t port, bool& control) {
  if (!any_host_channel_) return nullptr;
  for (int c = 0; c < 4; ++c) {
    if (!host_channels[c]) continue;
    uint16_t base = kChannels[c].base;
    control = port == base + kDeviceControlOffset;
    if (control || (port & 0xFFF8) == base) return host_channels[c].get();
  }
  return nullptr;
}

uint8_t Machine::bus_read(uint16_t port) {
  bool control = false;
  if (HostChannel* h = host_channel_at(port, control))
    return control ? h->read_control() : h->read(port & 7);
  switch (port & 0xFFF8) {
    case 0x1F0:
      return channels[0].read(port & 7);
    case 0x170:
      return channels[1].read(port & 7);
    case 0x1E8:
      return channels[2].read(port & 7);
    case 0x168:
      return channels[3].read(port & 7);
    default:
      break;
  }
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) return pic.read(port);
  return 0xFF;  // nothing answers
}

void Machine::bus_write(uint16_t port, uint8_t value) {
  bool control = false;
  if (HostChannel* h = host_channel_at(port, control))
    return control ? h->write_control(value) : h->write(port & 7, value);
  switch (port & 0xFFF8) {
    case 0x1F0:
      return channels[0].write(port & 7, value);
    case 0x170:
      return channels[1].write(port & 7, value);
    case 0x1E8:
      return channels[2].write(port & 7, value);
    case 0x168:
      return channels[3].write(port & 7, value);
    default:
      break;
  }
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) pic.write(port, value);
}

void Machine::idle_while_unchanged(uint16_t port) {
  int channel = -1;
  switch (port & 0xFFF8) {
    case 0x1F0:
      channel = 0;
      break;
    case 0x170:
      channel = 1;
      break;
    case 0x1E8:
      channel = 2;
      break;
    case 0x168:
      channel = 3;
      break;
    default:
      return;
  }
  // A real drive's registers change whatever the virtual clock says.
  if (host_channels[channel]) return;
  uint64_t until = channels[channel].unchanged_until_ns(port & 7);
  if (until == 0) return;
  uint64_t now = clock.now_ns();
  std::optional<TimedKey> key = keyboard.next();
  uint64_t wake = std::min({until, deadline_ns_, key ? key->at_ns : UINT64_MAX});
  if (wake <= now) return;
  // The poll that sleeps stands for all those it would have made meanwhile.
  if (front_end_ != nullptr)
    front_end_->idle_until(*this, wake);
  else
    clock.advance_to_ns(wake);
  check_deadline();
}

uint8_t Machine::port_in(uint16_t port) {
  service();
  if (idles_) idle_while_unchanged(port);
  clock.io();
  ++port_reads;
  uint8_t value = bus_read(port);
  if (trace_) trace_->in(port, value);
  return value;
}

void Machine::port_out(uint16_t port, uint8_t value) {
  service();
  clock.io();
  ++port_writes;
  if (trace_) trace_->out(port, value);
  bus_write(port, value);
}

void Machine::interrupts(bool on) {
  service();
  if (trace_) on ? trace_->sti() : trace_->cli();
  interrupts_on_ = on;
}

vulm::vector_t Machine::get_vector(uint8_t v) {
  service();
  if (trace_) trace_->getvect(v);
  return vectors_[v];
}

void Machine::set_vector(uint8_t v, vulm::vector_t routine) {
  service();
  if (trace_) trace_->setvect(v);
  vectors_[v] = routine;
}

uint8_t Machine::read_key() {
  service();
  if (front_end_) front_end_->key_wait(*this);
  FrontEnd scripted;
  while (!keyboard.waiting(clock.now_ns())) {
    bool coming = front_end_ ? front_end_->await_key(*this) : scripted.await_key(*this);
    if (clock.now_ns() >= deadline_ns_) throw RunEnd{kStatusTimeout, EndKind::Timeout};
    if (!coming) throw RunEnd{kStatusNoKeyLeft, EndKind::KeyWait};
  }
  uint8_t code = keyboard.take();
  if (trace_) trace_->getch(code);
  return code;
}

void Machine::delay_ms(unsigned ms) {
  service();
  if (trace_) trace_->delay(ms);
  // A live screen shows what the program drew before it pauses: a run may
  // make few platform calls between its delays (the probe, the link check).
  if (front_end_ != nullptr) poll_front_end();
  uint64_t ns = uint64_t{ms} * 1000000;
  if (clock.mode() == ClockMode::Real) {
    uint64_t now = clock.now_ns();
    ns = std::min(ns, deadline_ns_ > now ? deadline_ns_ - now : 0);
  }
  clock.advance_ns(ns);
  check_deadline();
}

void Machine::exit_program(int status) {
  service();
  if (trace_) trace_->exit(status);
  throw RunEnd{status, EndKind::Exit};
}

int Machine::open_file(const char* name) {
  service();
  if (failing_opens_.count(++opens_) != 0) return -1;
  int handle = files_.open(directory_ / name);
  if (handle < 0 && !files_.why().empty()) {
    refused_files.push_back(std::string(name) + " " + files_.why());
    std::fprintf(stderr, "virtual PC: %s\n", refused_files.back().c_str());
  }
  return handle;
}

int Machine::read_file(int handle, void* buffer, int count) {
  service();
  return files_.read(handle, buffer, count);
}

int Machine::rewind_file(int handle) {
  service();
  return files_.rewind(handle);
}

int32_t Machine::file_length(int handle) {
  service();
  return files_.length(handle);
}

void Machine::close_file(int handle) {
  files_.close(handle);
}

void Machine::close_all_files() {
  files_.close_all();
}

void Machine::write_stdout(const char* text, int length) {
  stdout_text.append(text, static_cast<size_t>(length));
  if (front_end_) front_end_->stdout_text(*this, text, length);
}

std::vector<DriveSummary> Machine::drive_summaries() const {
  std::vector<DriveSummary> out;
  for (const IdeChannel& c : channels) {
    for (int slot = 0; slot < 2; ++slot) {
      DriveSummary s;
      if (c.device(slot) != nullptr && c.device(slot)->summary(s)) out.push_back(s);
    }
  }
  return out;
}

uint8_t Machine::cell_char(int column0, int row0) const {
  return memory.read8(video_segment(),
                      static_cast<uint16_t>(page_offset() + (row0 * 80 + column0) * 2));
}

uint8_t Machine::cell_attr(int column0, int row0) const {
  return memory.read8(video_segment(),
                      static_cast<uint16_t>(page_offset() + (row0 * 80 + column0) * 2 + 1));
}

}  // namespace vpc
