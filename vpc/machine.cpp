// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/machine.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vpc/board/pc_keys.h"
#include "vpc/dos/names.h"
#include "vpc/talmero/drive.h"

namespace vpc {

// Wires up a PC from its configuration and carries out the services a program calls on it. Port,
// interrupt, vector, key, delay and file-reading calls pass the instruction boundary before their
// own work, so an interrupt routine may run, or a RunEnd be thrown, before the call has any
// effect. One clock is shared by the drives, the key arrivals and the deadline; port accesses,
// delays and key waits move it on. Exits, time limits and hopeless key waits all leave by throwing
// RunEnd through the program.
bool FrontEnd::supply_key(Machine& m) {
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

// Remembers the machine that was current, so scopes on one thread can nest; the destructor puts it
// back.
CurrentMachine::CurrentMachine(Machine& m) : previous_(g_current_machine) {
  g_current_machine = &m;
}
CurrentMachine::~CurrentMachine() {
  g_current_machine = previous_;
}

Machine::Machine(const MachineConfig& config, ClockMode clock_mode, std::string state_dir,
                 HostPorts* host_ports, MachineSeams seams)
    : clock(clock_mode, config.io_ns),
      pic(config.master_mask, config.slave_mask),
      config_(config),
      idles_(clock_mode == ClockMode::Real),
      open_faults_(seams.open_faults) {
  bios.power_on(config.mono, config.page_offset, vectors_);
  pic.install_ports(ports);
  for (int channel = 0; channel < 4; ++channel) {
    // The assignment replaces the whole channel, so it must come before the ports are installed
    // and any device is attached.
    channels[channel] = IdeChannel(config.channels[static_cast<size_t>(channel)]);
    channels[channel].install_ports(ports, kChannels[channel]);
  }

  for (const DeviceConfig& d : config.devices) {
    // Positions count two to a channel: position 5 is channel 2, slot 1, at base 0x1E8 with IRQ 11
    // unless the configuration gives its own.
    int channel = d.position / 2;
    DeviceWiring wiring;
    wiring.pic = &pic;
    wiring.clock = &clock;
    wiring.irq = d.irq >= 0 ? d.irq : kChannels[channel].irq;
    wiring.position = d.position;
    wiring.state_dir = state_dir;
    wiring.commit_probe = seams.commit_probe;
    if (d.kind == DeviceKind::Talmero) {
      auto drive = std::make_unique<TalmeroDrive>(d, wiring);
      // The plain pointer is kept for drive_summaries before ownership moves to the channel; the
      // drive itself stays where it is in memory.
      drives_.push_back(drive.get());
      channels[channel].attach(d.position % 2, std::move(drive));
    } else {
      channels[channel].attach(d.position % 2, make_device(d, wiring));
    }
  }
  for (const HostChannelConfig& h : config.host_channels) {
    if (host_ports == nullptr) throw std::invalid_argument("a host channel needs the host's ports");
    uint16_t bus_master = h.bus_master > 0 ? static_cast<uint16_t>(h.bus_master) : 0;
    int irq = h.irq >= 0 ? h.irq : kChannels[h.channel].irq;
    auto c = std::make_unique<HostChannel>(*host_ports, kChannels[h.channel], bus_master, pic, irq);
    c->install_ports(ports, kChannels[h.channel]);  // in place of the virtual channel's
    c->start();
    // Counted so that the instruction boundary can skip host polling with a single test.
    if (c->has_bus_master()) ++host_polls_;
    host_channels[h.channel] = std::move(c);
  }
}

Machine::~Machine() {
  close_all_files();
}

// Stops after 64 deliveries, so a source that keeps requesting cannot hold the program here; what
// is left waits for the next boundary.
void Machine::deliver_interrupts() {
  // Each delivery runs the routine with interrupts off; iret turns them on.
  for (int guard = 0; guard < 64 && interrupts_on_ && pic.deliverable(); ++guard) {
    int irq = pic.acknowledge();
    ++interrupts_delivered;
    if (trace_) trace_->irq(irq);
    // The routine's own platform calls pass the boundary too; with the flag off they do not start
    // a nested delivery.
    interrupts_on_ = false;
    Routine routine = vectors_[Pic::vector_of(irq)];
    try {
      // With no routine installed the interrupt is still acknowledged and counted, and nothing
      // runs.
      if (routine != nullptr) routine();
    } catch (...) {
      // A routine can throw RunEnd, for instance at the deadline; the flag is restored before the
      // exception goes on.
      interrupts_on_ = true;
      throw;
    }
    interrupts_on_ = true;
  }
}

uint64_t Machine::bus_master_polls() const {
  uint64_t n = 0;
  for (const std::unique_ptr<HostChannel>& c : host_channels)
    if (c) n += c->bus_master_polls();
  return n;
}

uint64_t Machine::bus_master_clears() const {
  uint64_t n = 0;
  for (const std::unique_ptr<HostChannel>& c : host_channels)
    if (c) n += c->bus_master_clears();
  return n;
}

void Machine::poll_host_channels() {
  for (std::unique_ptr<HostChannel>& c : host_channels)
    if (c) c->poll();
}

void Machine::periodic_checks() {
  // Reset before the checks, which may throw: the boundary tests for exactly 0, and a counter left
  // there would next step to -1 and miss it.
  check_countdown_ = kCheckEvery;
  check_deadline();
  check_real_limit();
  // Each pass takes 64 off poll_countdown_, so from 4096 the front end is polled at every 64th
  // pass.
  if (front_end_ != nullptr && (poll_countdown_ -= kCheckEvery) <= 0) poll_front_end();
}

void Machine::set_real_limit_ms(uint64_t ms) {
  real_limit_ms_ = ms;
  real_limit_passed_ = false;
  if (ms == UINT64_MAX) return;
  constexpr uint64_t kMostMs = uint64_t{100} * 365 * 24 * 3600 * 1000;  // later than any run
  // The cap of 100 years keeps the cast and the clock's sum in range; UINT64_MAX has already
  // returned above as no limit.
  real_limit_at_ = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<int64_t>(std::min(ms, kMostMs)));
}

void Machine::check_real_limit() {
  if (real_limit_ms_ == UINT64_MAX || std::chrono::steady_clock::now() < real_limit_at_) return;
  // Set before the throw, because the RunEnd is the same as the virtual deadline's.
  real_limit_passed_ = true;
  throw RunEnd{kStatusTimeout, EndKind::Timeout};
}

void Machine::poll_front_end() {
  // Restarted here so that a poll made by delay_ms also puts off the next periodic one.
  poll_countdown_ = kPollEvery;
  front_end_->poll(*this);
}

// Moves the clock to the next moment at which a poll of this port could matter: the register's
// change, the deadline or the next key's arrival, whichever is first. Port 0x1F7 has base 0x1F0,
// so it is register 7 of channel 0; a port outside the four blocks returns at once.
void Machine::idle_while_unchanged(uint16_t port) {
  const uint16_t base = port & 0xFFF8;
  int channel = 0;
  while (channel < 4 && kChannels[channel].base != base) ++channel;
  if (channel == 4) return;
  // A real drive's registers change whatever the virtual clock says.
  if (host_channels[channel]) return;
  uint64_t until = channels[channel].unchanged_until_ns(port & 7);
  if (until == 0) return;
  uint64_t now = clock.now_ns();
  std::optional<TimedKey> key = keyboard.next();
  uint64_t wake = std::min({until, deadline_ns_, key ? key->at_ns : UINT64_MAX});
  // A key that has arrived but is still in the keyboard queue makes wake no later than now, so
  // there is no sleep.
  if (wake <= now) return;
  // The poll that sleeps stands for all those it would have made meanwhile.
  if (front_end_ != nullptr)
    front_end_->idle_until(*this, wake);
  else
    clock.advance_to_ns(wake);
  check_deadline();
}

uint8_t Machine::port_in(uint16_t port) {
  instruction_boundary();
  // At every access, not only every kCheckEvery calls: the host build and a
  // guest, whose other calls differ, end a run at the same access.
  check_deadline();
  // Idling comes before the read, so the value is the register's at the time of waking.
  if (idles_) idle_while_unchanged(port);
  clock.io();
  ++port_reads;
  uint8_t value = ports.read(port);
  if (trace_) trace_->in(port, value);
  return value;
}

// Works as port_in does, but never idles.
uint16_t Machine::port_in16(uint16_t port) {
  instruction_boundary();
  check_deadline();
  clock.io();
  ++port_reads;
  uint16_t value = ports.read16(port);
  if (trace_) trace_->in16(port, value);
  return value;
}

void Machine::port_out(uint16_t port, uint8_t value) {
  instruction_boundary();
  check_deadline();
  // Placed before the clock, the counter and the trace, so a write the watch stops by throwing
  // leaves no mark in them.
  if (port_watch_ != nullptr) port_watch_->before_write(*this, port, value);
  clock.io();
  ++port_writes;
  if (trace_) trace_->out(port, value);
  ports.write(port, value);
}

// The boundary still runs under the old setting: an interrupt already pending is delivered before
// a switch to off, while after a switch to on it waits for the next platform call.
void Machine::interrupts(bool on) {
  instruction_boundary();
  if (trace_) on ? trace_->sti() : trace_->cli();
  interrupts_on_ = on;
}

Routine Machine::get_vector(uint8_t v) {
  instruction_boundary();
  if (trace_) trace_->getvect(v);
  return vectors_[v];
}

// An interrupt pending at this call still runs the old routine, since the boundary comes before
// the change.
void Machine::set_vector(uint8_t v, Routine routine) {
  instruction_boundary();
  if (trace_) trace_->setvect(v);
  vectors_[v] = routine;
}

uint16_t Machine::read_key() {
  instruction_boundary();
  if (front_end_) front_end_->waiting_for_key(*this);
  if (key_watch_) key_watch_->before_key_wait(*this);
  // With no front end, the base class's supply_key stands in and moves the clock to the next
  // scripted key.
  FrontEnd scripted;
  while (!key_waiting()) {
    // No key reaches a buffer whose head or tail lies elsewhere.
    if (!bios.key_buffer_valid()) throw RunEnd{kStatusNoKeyLeft, EndKind::KeyWait};
    bool coming = front_end_ ? front_end_->supply_key(*this) : scripted.supply_key(*this);
    // Tested before the lack of keys, so a timeout wins when both hold. With a deadline of 3000 ms
    // and the next key at 5000 ms, the virtual clock jumps to 5000 and the run ends with status
    // 124.
    if (clock.now_ns() >= deadline_ns_) throw RunEnd{kStatusTimeout, EndKind::Timeout};
    if (!coming) throw RunEnd{kStatusNoKeyLeft, EndKind::KeyWait};
  }
  uint16_t word = bios.take_key();
  // The code getch returns for this read: an extended key's scan code then
  // comes from the C library's getch without a BIOS call.
  if (trace_) trace_->getch(is_extended_key(word) ? 0 : static_cast<uint8_t>(word));
  return word;
}

void Machine::delay_ms(unsigned ms) {
  instruction_boundary();
  if (trace_) trace_->delay(ms);
  // A live screen shows what the program drew before it pauses: a run may
  // make few platform calls between its delays (the probe, the link check).
  if (front_end_ != nullptr) poll_front_end();
  // Widened first: 5000 ms is 5000000000 ns, more than 32 bits hold.
  uint64_t ns = uint64_t{ms} * 1000000;
  if (clock.mode() == ClockMode::Real) {
    uint64_t now = clock.now_ns();
    // A real sleep is cut at the deadline, and check_deadline below then ends the run; a virtual
    // delay advances in full.
    ns = std::min(ns, deadline_ns_ > now ? deadline_ns_ - now : 0);
  }
  clock.advance_ns(ns);
  check_deadline();
}

void Machine::exit_program(int status) {
  instruction_boundary();
  if (trace_) trace_->exit(status);
  throw RunEnd{status, EndKind::Exit};
}

namespace {

// The file of a folder's entry, with every link resolved, or none when it
// is not a file of that folder.
std::optional<std::filesystem::path> in_folder(const std::filesystem::path& folder,
                                               const std::string& name) {
  std::error_code error;
  // The folder is resolved as well, so the comparison of parents holds even when the folder is
  // reached through a link. A missing file fails in canonical and gives none.
  std::filesystem::path root = std::filesystem::canonical(folder, error);
  if (error) return std::nullopt;
  std::filesystem::path file = std::filesystem::canonical(root / name, error);
  if (error || file.parent_path() != root) return std::nullopt;
  return file;
}

}  // namespace

int Machine::open_file(const char* name, FileNames names) {
  instruction_boundary();
  // Counted before anything can fail, so refused opens take a number in the sequence open_faults_
  // sees.
  ++opens_;
  if (open_faults_ != nullptr && open_faults_->fails(opens_)) return -1;
  // An absolute host name replaces directory_ here, as the path operator does.
  std::filesystem::path path = directory_ / name;
  const bool dos = names == FileNames::DosInFolder;
  if (dos && !is_dos_file_name(name)) return -1;
  // A name in the folder finds its file whatever the letter case of either,
  // as on DOS, for the host build as for a guest; two files DOS could not
  // tell apart are refused.
  if (dos || std::strchr(name, '/') == nullptr) {
    FolderEntry entry = find_in_folder(directory_, name);
    if (!entry.clash.empty()) {
      note_refused(std::string(name) + " matches files that differ only in letter case, " +
                   entry.clash + ": DOS has one name for them (rename or remove one)");
      return -1;
    }
    if (!entry.name.empty()) path = directory_ / entry.name;
  }
  if (dos) {
    std::optional<std::filesystem::path> file = in_folder(directory_, path.filename().string());
    if (!file) return -1;
    path = *file;
  }
  int handle = files_.open(path);
  if (handle < 0 && !files_.why().empty()) note_refused(std::string(name) + " " + files_.why());
  return handle;
}

void Machine::note_refused(std::string text) {
  // Returning before the print bounds the lines on standard error as well as the list.
  if (refused_files.size() >= kMaxRefusedFiles) return;
  refused_files.push_back(std::move(text));
  std::fprintf(stderr, "virtual PC: %s\n", refused_files.back().c_str());
}

int Machine::read_file(int handle, void* buffer, int count) {
  instruction_boundary();
  return files_.read(handle, buffer, count);
}

int Machine::rewind_file(int handle) {
  instruction_boundary();
  return files_.rewind(handle);
}

int32_t Machine::seek_file(int handle, int from, int32_t offset) {
  instruction_boundary();
  return files_.seek(handle, from, offset);
}

int32_t Machine::file_length(int handle) {
  instruction_boundary();
  return files_.length(handle);
}

void Machine::close_file(int handle) {
  files_.close(handle);
}

// Passes no instruction boundary: the destructor calls this, and a boundary could run an interrupt
// routine or throw.
void Machine::close_all_files() {
  files_.close_all();
}

void Machine::write_stdout(const char* text, int length) {
  if (length <= 0) return;
  const auto n = static_cast<size_t>(length);
  stdout_bytes_ += n;
  // A write may straddle the limit: with 1048570 bytes kept, a write of 10 puts 6 in the head and
  // 4 in the part past it.
  const size_t head = std::min(n, kStdoutHead - stdout_text.size());
  if (head > 0) {
    stdout_text.append(text, head);
    if (front_end_) front_end_->stdout_text(*this, text, static_cast<int>(head));
  }
  if (head == n) return;
  stdout_past_head_.append(text + head, n - head);
  // Cutting only beyond twice the tail means at least kStdoutTail bytes arrive between cuts, so
  // small writes do not shift the buffer each time.
  if (stdout_past_head_.size() > 2 * kStdoutTail)
    stdout_past_head_.erase(0, stdout_past_head_.size() - kStdoutTail);
}

std::string Machine::stdout_tail() const {
  // Between cuts the buffer may hold more than the tail, so only its end is returned.
  size_t n = std::min(stdout_past_head_.size(), kStdoutTail);
  return stdout_past_head_.substr(stdout_past_head_.size() - n);
}

// For 100000 bytes past a full head, the tail keeps 65536 and 34464 are left out.
uint64_t Machine::stdout_left_out() const {
  return stdout_bytes_ - stdout_text.size() - stdout_tail().size();
}

std::vector<DriveSummary> Machine::drive_summaries() const {
  std::vector<DriveSummary> out;
  for (const TalmeroDrive* drive : drives_) out.push_back(drive->summary());
  // drives_ is in configuration order, which need not be that of the positions.
  std::sort(out.begin(), out.end(),
            [](const DriveSummary& a, const DriveSummary& b) { return a.position < b.position; });
  return out;
}

// A cell is two bytes, character then attribute, in rows of 80: column 5 of row 2 is at (160 + 5)
// * 2 = 330 from the page offset. The cast wraps the sum within the 64 KiB segment.
uint8_t Machine::cell_char(int column0, int row0) const {
  return memory.read8(video_segment(),
                      static_cast<uint16_t>(page_offset() + (row0 * 80 + column0) * 2));
}

uint8_t Machine::cell_attr(int column0, int row0) const {
  return memory.read8(video_segment(),
                      static_cast<uint16_t>(page_offset() + (row0 * 80 + column0) * 2 + 1));
}

}  // namespace vpc
