// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC: memory with its BIOS, clock, keyboard, interrupt
// controllers, the four IDE channels on the port map and the interrupt
// vectors, with the "instruction boundary" that every service passes first
// (pending interrupts are delivered there, and the harness's time limit is
// checked). It knows no program: whatever runs on it calls these services.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vpc/bios.h"
#include "vpc/board/address_space.h"
#include "vpc/board/clock.h"
#include "vpc/board/keyboard.h"
#include "vpc/board/pic.h"
#include "vpc/board/port_map.h"
#include "vpc/config/machine_config.h"
#include "vpc/dos/files.h"
#include "vpc/ide/channel.h"
#include "vpc/ide/host_channel.h"
#include "vpc/talmero/drive_summary.h"
#include "vpc/trace.h"

namespace vpc {

class Machine;
class TalmeroDrive;

// How a run ended, thrown from the platform services to unwind the program.
// Query: a port watch (the harness's read-only look at a drive) ended it
// before a port write.
enum class EndKind { Exit, Return, KeyWait, Timeout, Stopped, Query };
struct RunEnd {
  int status;
  EndKind kind;
};

inline constexpr int kStatusTimeout = 124;
inline constexpr int kStatusNoKeyLeft = 125;

// What surrounds the machine: the harness (scripted keys, snapshots) or the
// terminal (real keys, a live screen).
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Called now and then from the instruction boundary.
  virtual void poll(Machine&) {}
  // The program waits for a key (before it is taken).
  virtual void waiting_for_key(Machine&) {}
  // Real clock: nothing the program polls changes before wake_ns; sleep
  // until then, or less when a key arrives.
  virtual void idle_until(Machine& m, uint64_t wake_ns);
  // No key has arrived: make one arrive, or return false if none will.
  virtual bool supply_key(Machine& m);
  // Standard output text.
  virtual void stdout_text(Machine&, const char*, int) {}
};

// Looks at each port write before it is made. It may end the run there by
// throwing RunEnd: that write then reaches no device and no trace.
class PortWatch {
 public:
  virtual ~PortWatch() = default;
  virtual void before_write(Machine& m, uint16_t port, uint8_t value) = 0;
};

// Looks at each key wait of the program before it waits. It may give the
// keyboard a key then, as someone typing would.
class KeyWatch {
 public:
  virtual ~KeyWatch() = default;
  virtual void before_key_wait(Machine& m) = 0;
};

// A test seam (docs/testing.md, "Test seams"): which opens of the
// program's files fail, as DOS's may. None is the product's behaviour.
class OpenFaults {
 public:
  virtual ~OpenFaults() = default;
  // The nth open of the run, counted from 1.
  virtual bool fails(int nth) = 0;
};

// The test seams a machine is built with; both must outlive the machine,
// and the product gives neither.
struct MachineSeams {
  OpenFaults* open_faults = nullptr;    // opens of the program's files that fail
  CommitProbe* commit_probe = nullptr;  // a hand in the drives' commits
};

class Machine {
 public:
  // host_ports reach the real PC's ports of the machine's host channels;
  // it must outlive the machine, and be given when the machine has any. A
  // drive's state is its for the machine's life (one run).
  explicit Machine(const MachineConfig& config, ClockMode clock_mode = ClockMode::Virtual,
                   std::string state_dir = {}, HostPorts* host_ports = nullptr,
                   MachineSeams seams = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }

  // ---- the instruction boundary ----
  // Runs at every platform call, so it stays two tests: a request to deliver,
  // and every kCheckEvery calls the time limit and the front end.
  void instruction_boundary() {
    if (host_polls_ != 0) poll_host_channels();
    if (pic.deliverable() && interrupts_on_) deliver_interrupts();
    if (--check_countdown_ == 0) periodic_checks();
  }
  // The instruction boundary's checks on their own (the time limits, now
  // and then the front end): for a CPU whose guest makes no platform call
  // for a long stretch.
  void periodic_checks();
  void check_deadline() const {
    if (clock.now_ns() >= deadline_ns_) throw RunEnd{kStatusTimeout, EndKind::Timeout};
  }

  // ---- platform services ----
  uint8_t port_in(uint16_t port);
  // A 16-bit read (the IDE data register's words); the program makes none.
  uint16_t port_in16(uint16_t port);
  void port_out(uint16_t port, uint8_t value);
  void interrupts(bool on);
  bool interrupts_on() const { return interrupts_on_; }
  Routine get_vector(uint8_t v);
  void set_vector(uint8_t v, Routine routine);
  // A key is in the BIOS's buffer (the keys that have arrived go in first).
  bool key_waiting() {
    bios.update_keys(keyboard, clock.now_ns());
    return bios.has_key();
  }
  // The next key word from the BIOS's buffer, waiting for one as int 16h
  // AH=10h does; the buffer's head and tail must be valid.
  uint16_t read_key();
  // Keys the program has not taken: in the BIOS's buffer or still to come.
  size_t keys_left() const { return static_cast<size_t>(bios.keys_buffered()) + keyboard.size(); }
  void delay_ms(unsigned ms);
  [[noreturn]] void exit_program(int status);

  // How a program's file name is taken: as a name in the host's file system
  // (the host build), or as a DOS name of a file in the program's folder
  // and nowhere else (a guest binary: anything else is not there, and a
  // symbolic link that leads out of the folder is not followed).
  enum class FileNames { Host, DosInFolder };
  int open_file(const char* name, FileNames names = FileNames::Host);
  bool file_is_open(int handle) const { return files_.is_open(handle); }
  int files_open() const { return files_.open_count(); }
  int read_file(int handle, void* buffer, int count);
  int rewind_file(int handle);
  // DOS's seek (from 0 start, 1 here, 2 end): the new position, or -1.
  int32_t seek_file(int handle, int from, int32_t offset);
  int32_t file_length(int handle);
  void close_file(int handle);
  void close_all_files();  // also forgets the files' copies: the run is over
  // Keep every file's bytes as first opened until close_all_files (a run).
  void keep_file_copies(bool keep) { files_.set_keep_copies(keep); }
  // Opens refused because the path is no regular file, or because the name
  // matches files that differ only in letter case, in words ("v106.vrd is a
  // directory"); each is also written to standard error.
  // Only the first kMaxRefusedFiles: a guest may try again and again.
  std::vector<std::string> refused_files;
  static constexpr size_t kMaxRefusedFiles = 16;
  // One more of them (past the bound, none).
  void note_refused(std::string text);
  // The program's standard output, kept whole up to kStdoutHead bytes and
  // passed on to the front end as it comes; past that the run goes on as
  // before (for the host build and a guest alike: a bound that ended the
  // one would part them), and only the last kStdoutTail bytes are kept.
  void write_stdout(const char* text, int length);
  static constexpr size_t kStdoutHead = size_t{1} << 20;
  static constexpr size_t kStdoutTail = size_t{64} << 10;
  // Every byte the program wrote, kept or not.
  uint64_t stdout_bytes() const { return stdout_bytes_; }
  // Past the head: the last bytes written (at most kStdoutTail), and how
  // many between the head and them were left out.
  std::string stdout_tail() const;
  uint64_t stdout_left_out() const;
  // The TALMERO drives', by position.
  std::vector<DriveSummary> drive_summaries() const;

  // ---- set-up by the harness ----
  void set_trace(Trace* trace) { trace_ = trace; }
  Trace* trace() const { return trace_; }
  void set_front_end(FrontEnd* f) { front_end_ = f; }
  // It must outlive the run; null: none.
  void set_port_watch(PortWatch* w) { port_watch_ = w; }
  // It must outlive the run; null: none.
  void set_key_watch(KeyWatch* w) { key_watch_ = w; }
  void set_directory(std::filesystem::path dir) { directory_ = std::move(dir); }
  uint64_t deadline_ns() const { return deadline_ns_; }
  void set_deadline_ms(uint64_t ms) {
    deadline_ns_ = ms > UINT64_MAX / 1000000 ? UINT64_MAX : ms * 1000000;  // no wrap to "now"
  }
  // A limit on the host's clock too, from now, whichever clock the machine
  // runs on: a guest that makes the emulator slow meets it while the
  // virtual clock is far from its own. The run then ends as at the time
  // limit (status 124), and real_limit_passed() says which limit it was.
  void set_real_limit_ms(uint64_t ms);
  uint64_t real_limit_ms() const { return real_limit_ms_; }
  bool real_limit_passed() const { return real_limit_passed_; }

  // ---- the screen as shown: adapter segment plus the page word ----
  uint16_t video_segment() const { return bios.video_segment(); }
  uint16_t page_offset() const { return bios.page_offset(); }
  uint8_t cell_char(int column0, int row0) const;
  uint8_t cell_attr(int column0, int row0) const;

  // ---- state ----
  AddressSpace memory;
  Bios bios{memory};
  Clock clock;
  Keyboard keyboard;
  Pic pic;
  IdeChannel channels[4];
  // Every device block's ports; a front end may install more in place of them.
  PortMap ports;
  // A channel passed through to the real PC replaces the virtual one.
  std::unique_ptr<HostChannel> host_channels[4];
  std::string stdout_text;  // the head of the standard output (write_stdout)

  // The program's port accesses (the BIOS routines' included). A host
  // channel's bus-master polls are the machine's own and counted apart.
  uint64_t port_reads = 0;
  uint64_t port_writes = 0;
  bool polls_bus_master() const { return host_polls_ != 0; }
  uint64_t bus_master_polls() const;   // reads of a bus-master status
  uint64_t bus_master_clears() const;  // writes that cleared its interrupt bit
  uint64_t interrupts_delivered = 0;
  uint64_t bells = 0;

 private:
  void deliver_interrupts();
  void poll_host_channels();
  void idle_while_unchanged(uint16_t port);
  void poll_front_end();

  MachineConfig config_;
  Routine vectors_[256];
  bool interrupts_on_ = true;
  int host_polls_ = 0;  // host channels with a bus-master block to poll
  bool idles_ = false;  // the real clock sleeps through polls that cannot change
  Trace* trace_ = nullptr;
  FrontEnd* front_end_ = nullptr;
  PortWatch* port_watch_ = nullptr;
  KeyWatch* key_watch_ = nullptr;
  static constexpr int kCheckEvery = 64;
  static constexpr int kPollEvery = 4096;  // calls between front-end polls
  int check_countdown_ = kCheckEvery;
  int poll_countdown_ = kPollEvery;
  uint64_t deadline_ns_ = UINT64_MAX;
  uint64_t stdout_bytes_ = 0;
  std::string stdout_past_head_;  // its last bytes, between kStdoutTail and twice that
  void check_real_limit();
  uint64_t real_limit_ms_ = UINT64_MAX;  // UINT64_MAX: none
  std::chrono::steady_clock::time_point real_limit_at_;
  bool real_limit_passed_ = false;
  std::filesystem::path directory_ = ".";
  DosFiles files_;
  std::vector<const TalmeroDrive*> drives_;  // owned by their channels
  OpenFaults* open_faults_;
  int opens_ = 0;
};

// The machine the platform services of this thread act on.
inline thread_local Machine* g_current_machine = nullptr;
inline Machine& current_machine() {
  return *g_current_machine;
}
// Makes a machine current for its lifetime in scope.
class CurrentMachine {
 public:
  explicit CurrentMachine(Machine& m);
  ~CurrentMachine();

 private:
  Machine* previous_;
};

// Builds the device of one position (the device models provide it).
std::unique_ptr<IdeDevice> make_device(const DeviceConfig& config, const DeviceWiring& wiring);

}  // namespace vpc
