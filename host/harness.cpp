/*
 * Runs vulm::main inside this process on a virtual PC and turns the end of the run into an exit
 * status and the output files asked for. run_harness builds the machine from the options, gives it
 * keys, a deadline, a trace and a front end, and then calls run_program. That call ends by a
 * return of vulm::main or by a vpc::RunEnd thrown out of it, and both become one RunOutcome. The
 * screen dump, the picture and the report are taken from the same machine afterwards, so it must
 * outlive the run.
 */
#include "host/harness.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "VKT_BFL1.h"
#include "host/ioport_access.h"
#include "host/png_screen.h"
#include "host/terminal.h"
#include "platform/console.h"
#include "vpc/key_script.h"
#include "vpc/screen_dump.h"

namespace host {
namespace {

// Snapshots of the screen each time the program waits for a key.
class HarnessFrontEnd : public vpc::FrontEnd {
 public:
  explicit HarnessFrontEnd(std::string snapshots_dir) : dir_(std::move(snapshots_dir)) {}
  void key_wait(vpc::Machine& m) override {
    if (dir_.empty()) return;
    char name[32];
    // The count rises before it is used, so the first wait gives 001.screen. Three digits are a
    // minimum: after 999.screen comes 1000.screen, which sorts before it by name.
    std::snprintf(name, sizeof name, "%03d.screen", ++count_);
    vpc::write_screen_dump(m, (std::filesystem::path(dir_) / name).string());
  }

 private:
  std::string dir_;
  int count_ = 0;
};

}  // namespace

RunOutcome run_program(vpc::Machine& m, const std::vector<std::string>& words) {
  vpc::CurrentMachine scope(m);
  std::vector<std::string> storage;
  storage.reserve(words.size() + 1);
  storage.push_back("VULM.EXE");
  for (const std::string& w : words) storage.push_back(w);
  // argv points into the strings of storage, so the pointers are taken only once the last word is
  // in. Adding a word later could move the strings and leave argv dangling.
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The screen starts blank, light grey on black, cursor at the top left.
  vulm::console_start(1, 1, 0x07);
  RunOutcome outcome;
  try {
    // The count leaves out the closing null pointer: two words give argc 3 with VULM.EXE, and
    // argv[3] is null.
    outcome.status = vulm::main(static_cast<int>(storage.size()), argv.data());
    outcome.end = vpc::EndKind::Return;
    if (m.trace()) m.trace()->returned();
  } catch (const vpc::RunEnd& end) {
    outcome.status = end.status;
    outcome.end = end.kind;
  }
  // Whatever way the run ended, its streams belong to this machine.
  vulm::close_all_streams();
  m.close_all_files();
  return outcome;
}

const char* end_name(vpc::EndKind end) {
  switch (end) {
    case vpc::EndKind::Exit:
      return "exit";
    case vpc::EndKind::Return:
      return "return";
    case vpc::EndKind::KeyWait:
      return "key-wait";
    case vpc::EndKind::Timeout:
      return "timeout";
  }
  // Reached only by a value outside the cases above. With no default label, a compiler can warn
  // when a new EndKind has no name here.
  return "exit";
}

std::string report_json(const vpc::Machine& m, const RunOutcome& outcome) {
  std::string out = "{\n";
  char line[160];
  std::snprintf(line, sizeof line, "  \"exit_status\": %d,\n  \"end\": \"%s\",\n", outcome.status,
                end_name(outcome.end));
  out += line;
  // The longest piece of fixed layout: 73 characters of text and four numbers of at most 20 digits
  // make 153, which fits the 160 of line.
  std::snprintf(line, sizeof line,
                "  \"virtual_ms\": %llu,\n  \"port_reads\": %llu,\n  \"port_writes\": %llu,\n"
                "  \"interrupts\": %llu,\n",
                static_cast<unsigned long long>(m.clock.now_ms()),
                static_cast<unsigned long long>(m.port_reads),
                static_cast<unsigned long long>(m.port_writes),
                static_cast<unsigned long long>(m.interrupts_delivered));
  out += line;
  out += "  \"drives\": [";
  bool first = true;
  for (const vpc::DriveSummary& d : m.drive_summaries()) {
    // The comma goes before a drive rather than after it, so the last one leaves none trailing,
    // which JSON forbids.
    std::snprintf(line, sizeof line,
                  "%s\n    {\"position\": %d, \"version\": \"%s\", \"committed\": %s, "
                  "\"frames\": %llu, \"resends\": %llu}",
                  first ? "" : ",", d.position, d.version.c_str(), d.committed ? "true" : "false",
                  static_cast<unsigned long long>(d.frames),
                  static_cast<unsigned long long>(d.resends));
    out += line;
    first = false;
  }
  // If first is still true there was no drive, and the list closes on its own line as [].
  out += first ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

int run_harness(const HarnessOptions& o) {
  vpc::MachineConfig config = o.machine_file ? vpc::load_machine_file(*o.machine_file)
                                             : vpc::MachineConfig::default_machine();
  std::vector<vpc::TimedKey> keys = vpc::parse_key_script(o.keys);
  if (!o.state_dir.empty()) std::filesystem::create_directories(o.state_dir);
  if (!o.snapshots_dir.empty()) std::filesystem::create_directories(o.snapshots_dir);

  // A machine with channels of the real PC passes its checks before any port
  // is touched.
  std::unique_ptr<vpc::HostPorts> ports;
  if (!config.host_channels.empty()) {
    LinuxSystem system;
    open_host_channels(config, system);
    ports = std::make_unique<LinuxPorts>();
  }
  vpc::Machine m(config, o.clock, o.state_dir, ports.get());
  for (const vpc::TimedKey& k : keys) m.keyboard.push(k);
  m.set_directory(o.dir);
  m.set_deadline_ms(o.timeout_ms);

  // Declared before the trace that writes to it: locals go in reverse order, so the trace is gone
  // before its file is closed. fclose is not called while the pointer is null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file(nullptr, &std::fclose);
  std::unique_ptr<vpc::Trace> trace;
  if (!o.trace_file.empty()) {
    trace_file.reset(std::fopen(o.trace_file.c_str(), "w"));
    if (!trace_file) throw std::runtime_error("cannot write the trace file " + o.trace_file);
    trace = std::make_unique<vpc::Trace>(trace_file.get());
    m.set_trace(trace.get());
  }

  HarnessFrontEnd scripted(o.snapshots_dir);
  std::unique_ptr<vpc::FrontEnd> tui;
  if (o.tui) tui = make_tui_front_end(o.snapshots_dir);
  // One front end serves the run: with the terminal one in place the scripted one is never called,
  // which is why both are given the snapshots folder.
  m.set_front_end(tui ? tui.get() : &scripted);

  RunOutcome outcome = run_program(m, o.words);
  tui.reset();  // the terminal is itself again before anything is printed

  if (!o.screen_file.empty() && !vpc::write_screen_dump(m, o.screen_file))
    throw std::runtime_error("cannot write the screen dump " + o.screen_file);
  if (!o.png_file.empty()) write_png_screen(m, o.png_file);
  if (!o.report_file.empty()) {
    std::ofstream r(o.report_file, std::ios::binary);
    r << report_json(m, outcome);
    if (!r) throw std::runtime_error("cannot write the report " + o.report_file);
  }
  return outcome.status;
}

}  // namespace host
