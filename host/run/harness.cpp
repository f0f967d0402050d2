// SPDX-License-Identifier: GPL-2.0-or-later
#include "host/run/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/json_text.h"
#include "common/standard_output.h"
#include "host/cpu/boot_run.h"
#include "host/cpu/com_run.h"
#include "host/linux/ioport_access.h"
#include "host/linux/output_clash.h"
#include "host/linux/output_file.h"
#include "host/linux/outputs_on_signal.h"
#include "host/render/png_screen.h"
#include "host/render/psf_font.h"
#include "host/run/drive_query.h"
#include "host/run/position_list.h"
#include "host/run/report.h"
#include "host/terminal/terminal.h"
#include "host/view/end_words.h"
#include "host/view/exit_statuses.h"
#include "host/view/resend_count.h"
#include "host/view/snapshot_writer.h"
#include "vpc/config/key_script.h"
#include "vpc/screen_dump.h"

namespace host {
namespace {

// Snapshots of the screen each time the program waits for a key; the
// program's standard output goes on to ours as it comes.
class HarnessFrontEnd : public vpc::FrontEnd {
 public:
  HarnessFrontEnd(SnapshotWriter& snapshots, const ProgramView& view, ResendCount& resends)
      : snapshots_(snapshots), view_(view), resends_(resends) {}
  void poll(vpc::Machine&) override { resends_.observe(view_.resends()); }
  void stdout_text(vpc::Machine&, const char* text, int length) override {
    if (length > 0) write_stdout(text, static_cast<size_t>(length));
  }
  void waiting_for_key(vpc::Machine& m) override { snapshots_.write(m); }

 private:
  SnapshotWriter& snapshots_;
  const ProgramView& view_;
  ResendCount& resends_;
};

// A booted machine's program: nothing is read of it until the medium has
// started it, and its variables only when it is the binary named for it.
class BootedProgramView : public ProgramView {
 public:
  BootedProgramView(const vpc::Machine& m, const ProgramView* binary)
      : unfollowed_(m, kPspSegment, std::nullopt), binary_(binary) {}
  void started(bool known) {
    started_ = true;
    known_ = known && binary_ != nullptr;
  }
  bool followed() const override { return view().followed(); }
  std::string why_not_followed() const override {
    if (!started_) return "the medium started no program at 1000:0100";
    if (binary_ == nullptr) return "no --com names the binary the medium starts";
    if (!known_) return "the program the medium started is not the --com binary";
    return view().why_not_followed();
  }
  Stage stage() const override { return view().stage(); }
  int page() const override { return view().page(); }
  int pages() const override { return view().pages(); }
  int resends() const override { return view().resends(); }
  uint16_t ack_polls() const override { return view().ack_polls(); }
  int chosen_position() const override { return view().chosen_position(); }
  uint8_t console_attribute() const override { return view().console_attribute(); }
  std::string drive_error() const override { return view().drive_error(); }
  std::string drive_version() const override { return view().drive_version(); }

 private:
  const ProgramView& view() const { return known_ ? *binary_ : unfollowed_; }
  BinaryProgramView unfollowed_;
  const ProgramView* binary_;
  bool started_ = false;
  bool known_ = false;
};

// The snapshots' folder exists (made when missing) and takes new files;
// true when this run made it.
bool check_snapshots_dir(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code error;
  bool made = std::filesystem::create_directories(dir, error);
  if (!error && !std::filesystem::is_directory(dir, error))
    error = std::make_error_code(std::errc::not_a_directory);
  if (!error && access(dir.c_str(), W_OK | X_OK) != 0)
    error = std::error_code(errno, std::generic_category());
  if (error)
    throw std::runtime_error("cannot write the snapshots in " + dir + ": " + error.message());
  return made;
}

// The run's inputs and outputs, for the check that no output is an input.
RunFiles run_files(const HarnessOptions& o) {
  RunFiles files;
  if (!o.words.empty())
    files.inputs.push_back(
        {"the firmware file", (std::filesystem::path(o.dir) / (o.words[0] + ".vrd")).string()});
  if (o.machine_file) files.inputs.push_back({"the machine file", *o.machine_file});
  if (!o.com_file.empty()) {
    files.inputs.push_back({"the DOS binary", o.com_file});
    files.inputs.push_back({"the DOS binary's map", com_map_path(o.com_file)});
  }
  if (!o.boot_image.empty()) files.inputs.push_back({"the boot image", o.boot_image});
  if (!o.png_file.empty()) files.inputs.push_back({"the picture's font", default_font_path()});
  files.outputs = {{"the trace file", o.trace_file},
                   {"the screen dump", o.screen_file},
                   {"the picture", o.png_file},
                   {"the report", o.report_file}};
  files.snapshots_dir = o.snapshots_dir;
  files.state_dir = o.state_dir;
  return files;
}

}  // namespace

uint64_t real_limit_ms(const HarnessOptions& o) {
  if (o.real_timeout_ms) return *o.real_timeout_ms;
  if (o.clock == vpc::ClockMode::Real) return UINT64_MAX;
  if (o.timeout_ms > (vpc::kMaxTimeMs - kRealSlackMs) / kRealFactor) return vpc::kMaxTimeMs;
  return o.timeout_ms * kRealFactor + kRealSlackMs;
}

RunFacts harness_run_facts(const vpc::Machine& m, const ProgramView& view,
                           const RunOutcome& outcome, const HarnessOptions& o) {
  RunFacts facts;
  facts.status = outcome.status;
  facts.end = outcome.end;
  facts.query = o.query;
  facts.timeout_ms = o.timeout_ms;
  if (!o.words.empty())
    facts.flashed_version =
        firmware_file_version((std::filesystem::path(o.dir) / (o.words[0] + ".vrd")).string());
  see_virtual_drive(facts, m, view);
  return facts;
}

namespace {

// The positions of every channel, and no program: the trace holds each
// access; the other outputs stay empty.
int list_machine(vpc::Machine& m, const HarnessOptions& o,
                 const std::initializer_list<OutputFile*>& outputs) {
  for (OutputFile* f : outputs) f->run_started();
  vpc::CurrentMachine current(m);  // the BIOS's interrupt routines act on it
  MachineListingPorts ports(m);
  std::string lines = position_lines(list_positions(ports, {0, 1, 2, 3}));
  m.set_trace(nullptr);
  write_stdout(lines.data(), lines.size());
  int status = 0;
  for (OutputFile* f : outputs)
    if (const std::string& failure = f->close(); !failure.empty()) {
      std::fprintf(stderr, "vulm-pc: %s\n", failure.c_str());
      status = kStatusOutputError;
    }
  if (std::string failed = stdout_failure(); !failed.empty()) {
    std::fprintf(stderr, "vulm-pc: %s\n", failed.c_str());
    status = kStatusOutputError;
  }
  if (!o.quiet)
    std::fprintf(stderr,
                 "vulm-pc: status %d: listed the eight positions: IDENTIFY only, nothing else "
                 "was sent\n",
                 status);
  return status;
}

}  // namespace

int run_harness(const HarnessOptions& o) {
  vpc::MachineConfig config = o.machine_file ? vpc::load_machine_file(*o.machine_file)
                                             : vpc::MachineConfig::default_machine();
  std::vector<vpc::TimedKey> keys = vpc::parse_key_script(o.keys);
  std::optional<ComImage> com;
  if (!o.com_file.empty()) com = load_com(o.com_file);
  std::optional<vpc::BootDisk> boot;
  if (!o.boot_image.empty()) boot = vpc::BootDisk::load(o.boot_image);

  // Every output is opened before anything runs: a bad path ends here, and
  // one that would write over an input before anything is opened.
  std::optional<Cp437Glyphs> glyphs;
  if (!o.png_file.empty()) glyphs = cp437_glyphs(PsfFont::load(default_font_path()));
  const bool snapshots_made = check_snapshots_dir(o.snapshots_dir);
  if (std::string clash = output_clash(run_files(o)); !clash.empty())
    throw std::runtime_error(clash);
  OutputFile trace_file("trace file", o.trace_file);
  OutputFile screen_file("screen dump", o.screen_file);
  OutputFile png_file("picture", o.png_file);
  OutputFile report_file("report", o.report_file);
  const std::initializer_list<OutputFile*> outputs = {&trace_file, &screen_file, &png_file,
                                                      &report_file};
  for (const OutputFile* f : outputs)
    if (!f->failure().empty()) throw std::runtime_error(f->failure());
  if (!o.state_dir.empty()) std::filesystem::create_directories(o.state_dir);

  // A machine with channels of the real PC passes its checks before any port
  // is touched.
  std::unique_ptr<vpc::HostPorts> ports;
  if (!config.host_channels.empty()) {
    LinuxSystem system;
    open_host_channels(config, system);
    ports = std::make_unique<LinuxPorts>();
  }
  vpc::Machine m(config, o.clock, o.state_dir, ports.get());
  if (o.position >= 0)
    for (const vpc::TimedKey& k : position_keys(o.position)) m.keyboard.push(k);
  for (const vpc::TimedKey& k : keys) m.keyboard.push(k);
  m.set_directory(o.dir);
  m.set_deadline_ms(o.timeout_ms);

  std::unique_ptr<vpc::Trace> trace;
  if (trace_file.stream() != nullptr) {
    trace = std::make_unique<vpc::Trace>(trace_file.stream(), o.trace_limit_bytes);
    if (!boot) m.set_trace(trace.get());  // a boot run's from its program's start
  }
  if (o.list) return list_machine(m, o, outputs);

  // The program as the outputs see it: the host build's own state, or the
  // binary's memory (a booted one's once the medium has started it).
  std::optional<BinaryProgramView> binary;
  if (com) binary.emplace(m, kPspSegment, com->symbols);
  std::optional<BootedProgramView> booted;
  if (boot) booted.emplace(m, binary ? &*binary : nullptr);
  const ProgramView& view = booted   ? static_cast<const ProgramView&>(*booted)
                            : binary ? static_cast<const ProgramView&>(*binary)
                                     : host_program_view();
  DriveQuery query(view);
  if (o.query) query.watch(m);

  SnapshotWriter snapshots(o.snapshots_dir, view);
  snapshots.set_paused(boot.has_value());
  ResendCount resends;
  HarnessFrontEnd scripted(snapshots, view, resends);
  std::unique_ptr<vpc::FrontEnd> tui;
  TerminalRun how;
  how.query = o.query;
  if (o.tui) tui = make_tui_front_end(snapshots, view, resends, how);
  m.set_front_end(tui ? tui.get() : &scripted);

  // A signal that ends the run takes its outputs away (the terminal's own
  // signals are the terminal's, with --tui).
  std::optional<OutputsOnSignal> on_signal;
  if (!o.tui) {
    on_signal.emplace();
    for (const OutputFile* f : outputs)
      if (f->open()) on_signal->add_file(f->path(), f->created());
    if (snapshots_made) on_signal->add_folder(o.snapshots_dir);
    snapshots.take_away_on_signal(&*on_signal);
  }
  for (OutputFile* f : outputs) f->run_started();
  m.set_real_limit_ms(real_limit_ms(o));
  ComRunOptions com_options;
  com_options.services_change = o.services_change;
  BootRunOptions boot_options;
  boot_options.trace = trace.get();
  boot_options.services_change = o.services_change;
  boot_options.program_started = [&](bool known) {
    booted->started(known);
    snapshots.set_paused(false);
  };
  boot_options.program_ended = [&] { snapshots.set_paused(true); };
  RunOutcome outcome = boot  ? run_boot(m, *boot, com, boot_options)
                       : com ? run_com(m, *com, o.words, com_options)
                             : run_program(m, o.words);
  tui.reset();  // the terminal is itself again before anything is printed
  m.set_front_end(nullptr);
  m.set_trace(nullptr);
  m.set_port_watch(nullptr);
  m.set_key_watch(nullptr);

  screen_file.write(screen_dump(m, view));
  if (glyphs) {
    try {
      write_png_screen(m, *glyphs, png_file.stream(), o.png_file);
    } catch (const std::runtime_error& e) {
      png_file.keep(e.what());
    }
  }
  resends.observe(view.resends());
  report_file.write(report_json(m, outcome, resends.total()));
  if (trace && trace->cut())
    trace_file.fail("it reached its limit of " + std::to_string(trace->limit()) +
                    " bytes (--trace-limit), where it ends before the run did");

  // What could not be written is named, each once; the run's own status
  // gives way, as its record is incomplete.
  int status = outcome.status;
  std::vector<std::string> failures = {snapshots.failure()};
  if (std::string failed = state_errors(m); !failed.empty())
    failures.push_back("the drive's state could not be saved: " + failed);
  for (OutputFile* f : outputs) failures.push_back(f->close());
  for (const std::string& failure : failures) {
    if (failure.empty()) continue;
    std::fprintf(stderr, "vulm-pc: %s\n", failure.c_str());
    status = kStatusOutputError;
  }
  // A service the virtual PC does not provide stopped the binary.
  if (!outcome.stop_message.empty())
    std::fprintf(stderr, "vulm-pc: %s\n", outcome.stop_message.c_str());
  // Past its first MiB the program's output was kept at its end only.
  const std::string tail = m.stdout_tail();
  if (m.stdout_bytes() > m.stdout_text.size()) {
    if (!o.quiet)
      std::fprintf(stderr,
                   "vulm-pc: the program wrote %llu bytes to standard output: after its first "
                   "%zu, %llu are left out, and its last %zu follow\n",
                   static_cast<unsigned long long>(m.stdout_bytes()), m.stdout_text.size(),
                   static_cast<unsigned long long>(m.stdout_left_out()), tail.size());
    write_stdout(tail.data(), tail.size());
  }
  // The shell prompt on a line of its own (the terminal does this itself).
  const std::string& last = tail.empty() ? m.stdout_text : tail;
  if (!o.tui && !last.empty() && last.back() != '\n') write_stdout("\n", 1);
  std::string found = o.query ? query_result(query, outcome) : std::string();
  if (!found.empty()) write_stdout((found + "\n").data(), found.size() + 1);
  if (query.stopped()) {
    const std::string after = std::string(kAfterQuery) + "\n";
    write_stdout(after.data(), after.size());
  }
  if (std::string failed = stdout_failure(); !failed.empty()) {
    std::fprintf(stderr, "vulm-pc: %s\n", failed.c_str());
    status = kStatusOutputError;
  }
  if (!o.quiet) {
    std::string line = end_line("vulm-pc", m, view, harness_run_facts(m, view, outcome, o));
    if (status != outcome.status)
      line = "vulm-pc: status " + std::to_string(status) +
             (state_errors(m).empty() ? ": an output could not be written"
                                      : ": the drive's state could not be saved") +
             "; the program ended with " + line.substr(std::strlen("vulm-pc: "));
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  return status;
}

}  // namespace host
