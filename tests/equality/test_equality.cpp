// SPDX-License-Identifier: GPL-2.0-or-later
// The same behaviour, shown by equality: each scenario runs through the host
// build and through vulm.com on the virtual PC's CPU, and both must end with
// the same status, last screen, snapshots, drive state (flash and record),
// report and trace, event for event. Two differences are the DOS program's
// own and are taken out before the traces are compared: vulm.com's start-up
// sets the Ctrl-Break vector (a first "setvect 23"), and a return from main
// is an exit through DOS there ("return" in the host build's trace and
// report is "exit N" in the binary's).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/cpu/com_run.h"
#include "host/run/harness.h"
#include "tests/soak/soak_case.h"
#include "tests/support/screens_diff.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

std::string com_path() {
  return VULM_COM;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every file under dir, by its relative name.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_text(e.path());
  return out;
}

struct Scenario {
  std::string name;
  std::string machine;  // TOML text; "" the default machine
  std::string keys;
  std::vector<std::string> words;
  uint64_t timeout_ms = 12000;
  std::string firmware = "";               // "" examples/v106.vrd, else this text as v106.vrd
  std::vector<uint8_t> flash_before = {};  // the drive at position 2's flash, if given
  // For a key stop: the drive phases that began before the key, as the
  // trace shows them (0 the link check, 1 the version query, 2 programming);
  // -1 for no check.
  int phases_begun = -1;
  // A key that must come after this many pairs were sent to the drive at
  // position 2 (a scenario that ends at its key soon after a forced reply).
  int key_after_pairs = 0;
  // false: no trace (one that would run to hundreds of MB).
  bool traced = true;
  // The names the firmware file has in the folder (the program asks for
  // v106.vrd; DOS names have no letter case).
  std::vector<std::string> firmware_names = {"v106.vrd"};
  // A case too long for a sanitizer's build, whose vulm.com runs some six
  // times slower: skipped there.
  bool long_run = false;
};

struct Outputs {
  int status = 0;
  std::string error;  // the harness's own error, if any
  std::string screen, trace, report;
  std::map<std::string, std::string> snapshots, state;
};

// With boot_image, the binary is started by the medium's starter instead
// (vulm-pc --boot).
Outputs run_one(const Scenario& s, const fs::path& root, bool binary,
                host::ServicesChange* change = nullptr, const fs::path& boot_image = {}) {
  fs::path dir = root / (!boot_image.empty() ? "boot" : binary ? "com" : "host");
  fs::create_directories(dir / "files");
  host::HarnessOptions o;
  if (!s.machine.empty()) {
    std::ofstream(dir / "machine.toml") << s.machine;
    o.machine_file = (dir / "machine.toml").string();
  }
  for (const std::string& name : s.firmware_names) {
    if (!s.firmware.empty())
      std::ofstream(dir / "files" / name, std::ios::binary) << s.firmware;
    else
      fs::copy_file(fs::path(VULM_SOURCE_DIR) / "examples" / "v106.vrd", dir / "files" / name);
  }
  if (!s.flash_before.empty()) {
    fs::create_directories(dir / "state");
    std::ofstream f(dir / "state" / "drive-2.flash", std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.flash_before.data()),
            static_cast<std::streamsize>(s.flash_before.size()));
  }
  o.keys = s.keys;
  o.dir = (dir / "files").string();
  o.state_dir = (dir / "state").string();
  o.screen_file = (dir / "last.screen").string();
  o.snapshots_dir = (dir / "snapshots").string();
  if (s.traced) o.trace_file = (dir / "run.trace").string();
  o.report_file = (dir / "run.json").string();
  o.timeout_ms = s.timeout_ms;
  o.words = s.words;
  if (binary) o.com_file = com_path();
  if (!boot_image.empty()) {
    o.boot_image = boot_image.string();
    o.words.clear();
  }
  o.services_change = change;
  Outputs out;
  try {
    out.status = host::run_harness(o);
  } catch (const std::exception& e) {
    out.status = 64;
    out.error = e.what();
  }
  out.screen = read_text(o.screen_file);
  if (s.traced) out.trace = read_text(o.trace_file);
  out.report = read_text(o.report_file);
  out.snapshots = files_under(o.snapshots_dir);
  out.state = files_under(o.state_dir);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The host build's trace and report as the binary writes them.
void as_the_binary_writes(Outputs& host) {
  if (host.trace.empty()) return;  // untraced
  std::vector<std::string> lines = lines_of(host.trace);
  lines.insert(lines.begin(), "setvect 23");
  if (!lines.empty() && lines.back() == "return")
    lines.back() = "exit " + std::to_string(host.status);
  host.trace.clear();
  for (const std::string& l : lines) host.trace += l + "\n";
  size_t at = host.report.find("\"end\": \"return\"");
  if (at != std::string::npos) host.report.replace(at, 15, "\"end\": \"exit\"");
}

// The first line where two texts part.
std::string first_difference(const std::string& a, const std::string& b) {
  std::vector<std::string> x = lines_of(a), y = lines_of(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    std::string l = i < x.size() ? x[i] : "(end)";
    std::string r = i < y.size() ? y[i] : "(end)";
    if (l != r)
      return "line " + std::to_string(i + 1) + ": host \"" + l + "\", vulm.com \"" + r + "\"";
  }
  return "";
}

#ifdef VULM_BROKEN_DOS_SERVICE
// The test-only build: DOS's file read damages the last byte of a read
// when that is a digit 1-9 (it reads as 0).
class BrokenFileRead : public host::ServicesChange {
 public:
  void apply(vpc::DosServices& dos) override {
    dos.replace(0x21, 0x3F, [](vpc::DosServices& d) {
      d.read_file();
      uint16_t n = d.cpu().reg(vpc::CpuReg::Ax);
      if (n == 0 || (d.cpu().reg(vpc::CpuReg::Flags) & vpc::Cpu::kFlagCarry) != 0) return;
      uint16_t segment = d.cpu().reg(vpc::CpuReg::Ds);
      uint16_t last = static_cast<uint16_t>(d.cpu().reg(vpc::CpuReg::Dx) + n - 1);
      uint8_t c = d.machine().memory.read8(segment, last);
      if (c >= '1' && c <= '9') d.machine().memory.write8(segment, last, '0');
    });
  }
};
#endif

// The drive phases a trace shows begun: each opens with sector count 1 and
// sends its first frame's first pair ("VR": cylinder high 56h) at once. The
// link check sends no frame; the version query's phase opens first, the
// programming loop's second.
int phases_begun(const std::string& trace) {
  std::vector<std::string> lines = lines_of(trace);
  int begun = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == "out 0172 01" && lines[i + 1] == "out 0175 56") ++begun;
  return begun;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

void expect_same(const Scenario& s) {
  if (s.long_run && kSanitized)
    GTEST_SKIP() << "a sanitizer's build runs vulm.com some six times slower: four minutes for "
                    "this case, past its time limit; the default build holds it";
  host::ServicesChange* change = nullptr;
#ifdef VULM_BROKEN_DOS_SERVICE
  BrokenFileRead broken;
  change = &broken;
#endif
  ASSERT_TRUE(fs::exists(com_path()))
      << com_path() << " is missing: the equality suite needs the DOS build "
      << "(cmake --preset dos && cmake --build --preset dos)";
  TempDir root;
  Outputs host = run_one(s, root.path(), false);
  Outputs com = run_one(s, root.path(), true, change);
  if (s.phases_begun >= 0) {
    EXPECT_EQ(phases_begun(host.trace), s.phases_begun) << "the key stops another phase";
  }
  as_the_binary_writes(host);
  if (s.key_after_pairs > 0) {
    // Each pair's 0x80 strobe to the sector count register of channel 1.
    std::vector<std::string> lines = lines_of(host.trace);
    EXPECT_GT(std::count(lines.begin(), lines.end(), "out 0172 80"), s.key_after_pairs)
        << "the key came before the pair it must follow";
  }
  EXPECT_EQ(com.error, host.error);
  EXPECT_EQ(com.status, host.status);
  EXPECT_EQ(first_difference(host.trace, com.trace), "") << "trace";
  EXPECT_EQ(first_difference(host.screen, com.screen), "") << "last screen";
  EXPECT_EQ(first_difference(host.report, com.report), "") << "report";
  ASSERT_EQ(com.state.size(), host.state.size());
  for (const auto& [name, bytes] : host.state)
    EXPECT_TRUE(com.state[name] == bytes) << name << " differs: the drive's flash or record";
  ASSERT_EQ(com.snapshots.size(), host.snapshots.size());
  for (const auto& [name, text] : host.snapshots)
    EXPECT_EQ(first_difference(text, com.snapshots[name]), "") << "snapshot " << name;
}

// ---- machines ----

const char kTwoIrqs[] = R"(
[[device]]
position = 0
kind = "ata"
[[device]]
position = 2
kind = "talmero"
irqs_per_command = 2
)";

const char kNoIrq[] = R"(
[[device]]
position = 2
kind = "talmero"
irqs_per_command = 0
)";

// A drive on the primary channel's line: IRQ 14 never reaches the hook.
const char kIrq14[] = R"(
[[device]]
position = 2
kind = "talmero"
irq = 14
)";

const char kForcedDigits[] = R"(
[[device]]
position = 2
kind = "talmero"
record = "00000000000000000000000000000104000000000000000000000000"
)";

const char kMono[] = R"(
[video]
adapter = "mono"
[[device]]
position = 1
kind = "talmero"
)";

const char kPageOffset[] = R"(
[video]
page_offset = 4096
[[device]]
position = 2
kind = "talmero"
)";

const char kResendBurst[] = R"(
[[device]]
position = 2
kind = "talmero"
[device.faults]
replies = [ { exchange = 400, reply = 1 }, { exchange = 401, reply = 1 },
            { exchange = 402, reply = 1 }, { exchange = 403, reply = 1 },
            { exchange = 900, reply = 1 }, { exchange = 901, reply = 1 } ]
)";

std::string forced_reply(int reply, int exchange) {
  return "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\nreplies = [ { exchange "
         "= " +
         std::to_string(exchange) + ", reply = " + std::to_string(reply) + " } ]\n";
}

std::string machine_file(const char* name) {
  return read_text(fs::path(VULM_SOURCE_DIR) / "examples" / "machines" / name);
}

const std::string kEveryKind = machine_file("every_kind.toml");
// A slow bus (0.1 ms an access) keeps the probe's 31-second wait on the stuck
// device to 310 000 polls.
const std::string kStuckBusy = "[clock]\nio_ns = 100000\n" + machine_file("stuck_busy.toml");
const std::string kFaults = machine_file("faults.toml");
const std::string kAtapiOnly = machine_file("plain_atapi.toml");

const char kNoisyCable[] =
    "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\nframe_error_rate = 1.0\n";

// The drive question, the confirmation, and a key long after a whole flash
// of the example: the done screen takes it, a loop out of step ends on it.
const char kFlash[] = "2 y x@6000";
// Replies 2 and 7 at exchange 400 fall in the version query and put it out
// of step with the drive: its exchanges go on until a key, this one some 60
// virtual ms after the forced reply (about 8000 pairs, not 400 000).
const char kSoonAfterExchange400[] = "2 y x@3050";

std::vector<Scenario> scenarios() {
  std::vector<Scenario> t = {
      {"usage", "", "", {}},
      {"usage_too_many_words", "", "", {"v106", "dbg", "more"}},
      {"file_missing", "", "x", {"v999"}},
      {"file_invalid", "", "x", {"v106"}, 12000, "0102\n"},
      {"esc_at_question", "", "Esc", {"v106"}},
      {"no_at_confirmation", "", "2 n", {"v106"}},
      {"probe_every_kind_mono", kEveryKind, "Esc", {"v106", "dbg"}},
      {"probe_stuck_busy", kStuckBusy, "2 y x@60000", {"v106"}, 120000},
      // The time limit ends these inside the link check, whose counters
      // the diagnostic layout shows: the interrupts the binary's own
      // routine counted.
      {"link_counters_no_irq", kNoIrq, "2 y", {"v106", "dbg"}, 1500},
      {"link_counters_one_irq", "", "2 y", {"v106", "dbg"}, 1500},
      {"link_counters_two_irqs", kTwoIrqs, "2 y", {"v106", "dbg"}, 1500},
      {"link_no_irq", kNoIrq, "2 y x@2500", {"v106", "dbg"}},
      {"link_one_irq", "", "2 y x@2500", {"v106", "dbg"}},
      {"link_two_irqs", kTwoIrqs, "2 y x@2500", {"v106", "dbg"}},
      {"link_drive_on_irq14", kIrq14, "2 y x@2500", {"v106", "dbg"}},
      {"not_a_drive", kAtapiOnly, "2 y x@60000", {"v106"}, 120000},
      {"query_forced_digits", kForcedDigits, "2 y x@2500", {"v106", "dbg"}},
      {"flash_example", "", kFlash, {"v106"}},
      {"flash_example_dbg", "", kFlash, {"v106", "DBG"}},
      {"flash_mono", kMono, "1 y x@6000", {"v106", "dbg"}},
      {"flash_page_offset", kPageOffset, kFlash, {"v106"}},
      {"resend_burst", kResendBurst, kFlash, {"v106", "dbg"}},
      {"fault_mix", kFaults, kFlash, {"v106", "dbg"}},
      // Each stop inside the phase it names: the link check ends at about
      // 2988 ms, the version query's 336 exchanges take 2-3 ms, programming
      // the example's 514 pages about 400 ms from there.
      {"key_stop_link_check", "", "2 y x@500", {"v106", "dbg"}, 12000, "", {}, 0},
      {"key_stop_query", "", "2 y x@2990", {"v106", "dbg"}, 12000, "", {}, 1},
      {"key_stop_programming", "", "2 y x@3100", {"v106"}, 12000, "", {}, 2},
      {"key_stop_programming_dbg", "", "2 y x@3100", {"v106", "dbg"}, 12000, "", {}, 2},
      // A position with no device: its sector number reads FFh, so the
      // release never comes and the query gives up at its poll bound.
      {"empty_position", "", "3 y x@60000", {"v106"}},
      {"empty_position_dbg", "", "3 y x@60000", {"v106", "dbg"}},
      // Extended keys, one BIOS key word each: at the drive question each of
      // its codes gets a star, at the confirmation its 0 declines; Alt-M's
      // scan code (32h, a "2") chooses the drive.
      {"function_key_at_question", "", "F1 2 y x@6000", {"v106"}},
      {"arrow_at_question", "", "Up 2 y x@6000", {"v106", "dbg"}},
      {"function_key_at_confirmation", "", "2 F10", {"v106"}},
      {"arrow_at_confirmation", "", "2 Left", {"v106", "dbg"}},
      {"scan_code_chooses_the_drive", "", "#3200 y x@6000", {"v106"}},
      {"no_key_left_at_done", "", "2 y", {"v106"}},
      // A cable that damages every frame it can: the program warns of each
      // resend from its 5555th on, passes 1 MiB of standard output before
      // 40 s, and both builds go on alike to the time limit (untraced: the
      // trace would be 430 MB).
      // The firmware file as a DOS disk spells it: found; and beside one of
      // another spelling, which DOS could not tell from it: refused.
      {.name = "firmware_in_capitals",
       .keys = kFlash,
       .words = {"v106"},
       .firmware_names = {"V106.VRD"}},
      {.name = "firmware_in_two_spellings",
       .keys = "x",
       .words = {"v106"},
       .firmware_names = {"V106.VRD", "v106.vrd"}},
      {.name = "noisy_cable",
       .machine = kNoisyCable,
       .keys = "2 y",
       .words = {"v106"},
       .timeout_ms = 40000,
       .traced = false,
       .long_run = true},
  };
  for (int reply : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
    Scenario s{"reply_" + std::to_string(reply), forced_reply(reply, 400), kFlash, {"v106", "dbg"}};
    if (reply == 2 || reply == 7) {
      s.keys = kSoonAfterExchange400;
      s.key_after_pairs = 400;
    }
    t.push_back(s);
  }
  return t;
}

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

class Equality : public ::testing::TestWithParam<Scenario> {};

TEST_P(Equality, HostBuildAndBinaryAgree) {
  expect_same(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Equality, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& s) { return s.param.name; });

// ---- booted: vulm.com started by the starter of vulm-mkboot's floppy ----
// The same scenarios on a machine booted from the floppy (vulm-pc --boot):
// from vulm.com's first instruction on, the trace, the snapshots, the
// report and the drive's state are those of vulm-pc --com, and so is the
// last screen above the rows where the starter says how the run ended.
// The starter starts "VULM V106" (its firmware file's 8.3 name), so the
// binary's run here is VULM V106 too, with a firmware file that is not the
// example (vulm-mkboot refuses that).

int shell(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The firmware file and the floppy, made once; empty when they cannot be.
struct Floppy {
  fs::path firmware, image;
  std::string missing;
};
const Floppy& booted_floppy() {
  static TempDir dir;
  static Floppy floppy = [] {
    Floppy f;
    for (const char* tool : {"mformat", "faketime"})
      if (shell(std::string("command -v ") + tool) != 0) f.missing = tool;
    if (!fs::exists(com_path())) f.missing = com_path();
    if (!f.missing.empty()) return f;
    std::string bin = VULM_BINARY_DIR, image = (dir.path() / "image.bin").string();
    f.firmware = dir.path() / "v106.vrd";
    f.image = dir.path() / "floppy.img";
    if (shell(bin + "/mkvrd unpack " + VULM_SOURCE_DIR + "/examples/v106.vrd -o " + image) != 0 ||
        shell(bin + "/mkvrd pack " + image + " -o " + f.firmware.string() +
              " --version 1.06 --flash-id 0x5441") != 0 ||
        shell(bin + "/vulm-mkboot " + f.firmware.string() + " --medium floppy --com " + com_path() +
              " -o " + f.image.string()) != 0)
      f.missing = "a floppy from vulm-mkboot (its starter needs nasm)";
    return f;
  }();
  return floppy;
}

// A screen dump's rows 1-18, text and attributes (the dump's first 25
// lines are the rows' text, the next 25 their attributes).
std::string upper_rows(const std::string& dump) {
  std::vector<std::string> lines = lines_of(dump);
  std::string out;
  for (size_t i = 0; i < lines.size() && i < 50; ++i)
    if (i % 25 < 18) out += lines[i] + "\n";
  return out;
}

// The scenarios a booted run can give: the firmware file the starter finds
// (one: a FAT folder holds no two spellings of a name) and the words it
// starts, "V106"; not the long runs, which add nothing to the start.
std::vector<Scenario> booted_scenarios() {
  std::vector<Scenario> out;
  for (const Scenario& s : scenarios())
    if (s.words == std::vector<std::string>{"v106"} && s.firmware.empty() &&
        s.firmware_names.size() == 1 && !s.long_run)
      out.push_back(s);
  return out;
}

class Booted : public ::testing::TestWithParam<Scenario> {};

TEST_P(Booted, BootedAndBinaryAgree) {
  const Scenario& s = GetParam();
  if (!booted_floppy().missing.empty())
    GTEST_SKIP() << "no booted run: " << booted_floppy().missing
                 << " is missing (scripts/setup.sh host installs mtools and faketime)";
  Scenario as_started = s;
  as_started.words = {"V106"};
  as_started.firmware = read_text(booted_floppy().firmware);
  TempDir root;
  Outputs com = run_one(as_started, root.path(), true);
  Outputs boot = run_one(as_started, root.path(), true, nullptr, booted_floppy().image);
  EXPECT_EQ(boot.error, com.error);
  EXPECT_EQ(boot.status, com.status);
  EXPECT_EQ(first_difference(com.trace, boot.trace), "") << "trace";
  EXPECT_EQ(first_difference(com.report, boot.report), "") << "report";
  EXPECT_EQ(first_difference(upper_rows(com.screen), upper_rows(boot.screen)), "") << "last screen";
  ASSERT_EQ(boot.state.size(), com.state.size());
  for (const auto& [name, bytes] : com.state)
    EXPECT_TRUE(boot.state[name] == bytes) << name << " differs: the drive's flash or record";
  ASSERT_EQ(boot.snapshots.size(), com.snapshots.size());
  for (const auto& [name, text] : com.snapshots)
    EXPECT_EQ(first_difference(text, boot.snapshots[name]), "") << "snapshot " << name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Booted, ::testing::ValuesIn(booted_scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& s) { return s.param.name; });

// ---- the golden trace and screens hold for the binary itself ----

TEST(GoldenOnBinary, ProbeTraceAndScreens) {
  ASSERT_TRUE(fs::exists(com_path())) << com_path() << " is missing";
  // The golden probe's machine: a disk (2 busy reads), an ATAPI device, a
  // TALMERO drive at 5 (2), an ATAPI device at 6 (3), a disk at 7.
  const std::string probe_machine =
      "[[device]]\nposition = 0\nkind = \"ata\"\nreset_busy_reads = 2\n"
      "[[device]]\nposition = 1\nkind = \"atapi\"\nreset_busy_reads = 0\n"
      "[[device]]\nposition = 5\nkind = \"talmero\"\nreset_busy_reads = 2\n"
      "[[device]]\nposition = 6\nkind = \"atapi\"\nreset_busy_reads = 3\n"
      "[[device]]\nposition = 7\nkind = \"ata\"\nreset_busy_reads = 0\n";
  TempDir root;
  Outputs probe = run_one({"probe", probe_machine, "Esc", {"v106"}}, root.path(), true);
  std::vector<std::string> events = lines_of(probe.trace);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "setvect 23");
  events.erase(events.begin());
  std::vector<std::string> golden;
  for (const std::string& line :
       lines_of(read_text(fs::path(VULM_SOURCE_DIR) / "tests/golden/traces/probe.trace")))
    if (!line.empty() && line[0] != '#') golden.push_back(line);
  EXPECT_EQ(events, golden);

  TempDir more;
  Outputs done = run_one({"done", "", kFlash, {"v106"}}, more.path(), true);
  EXPECT_EQ(screens_testing::screen_diff(screens_testing::golden_screen("done"), done.screen), "");
  Outputs not_a_drive = run_one({"not_a_drive", kAtapiOnly, "2 y x@60000", {"v106"}, 120000},
                                more.path() / "n", true);
  EXPECT_EQ(screens_testing::screen_diff(screens_testing::golden_screen("not_a_drive"),
                                         not_a_drive.screen),
            "");
}

// ---- the fault soak's first seeds, which meet every fault and every end ----

constexpr uint64_t kSoakSeeds = 40;

class SoakOnBinary : public ::testing::TestWithParam<uint64_t> {};

TEST_P(SoakOnBinary, EndsAsTheHostBuildDoes) {
  const soak::SoakCase c = soak::make_case(GetParam());
  SCOPED_TRACE(c.describe());
  Scenario s{"seed",        c.machine_file(), "2 y x@" + std::to_string(soak::kLateKeyMs),
             {"v106"},      soak::kTimeoutMs, c.file_text(),
             c.flash_before};
  expect_same(s);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SoakOnBinary, ::testing::Range<uint64_t>(1, 1 + kSoakSeeds),
                         [](const ::testing::TestParamInfo<uint64_t>& seed) {
                           return "seed_" + std::to_string(seed.param);
                         });

// ---- services the virtual PC does not provide ----

// A tiny .COM program of these bytes, run on the default machine.
host::RunOutcome run_bytes(const std::vector<uint8_t>& code, std::string* stdout_text = nullptr) {
  vpc::Machine m(vpc::MachineConfig::default_machine());
  host::ComImage image;
  image.bytes = code;
  host::RunOutcome outcome = host::run_com(m, image, {});
  if (stdout_text) *stdout_text = m.stdout_text;
  return outcome;
}

// An `int` whose vector the guest has pointed at a routine of its own runs
// that routine, as on a PC: here it sets AL and returns, and the program
// exits with AL.
TEST(ComServices, AnIntToAVectorOfTheGuestsOwnRunsItsRoutine) {
  host::RunOutcome r = run_bytes({
      0xB8, 0x60, 0x25,  // mov ax, 2560h: set vector 60h
      0xBA, 0x10, 0x01,  // mov dx, 0110h (DS is the program's segment)
      0xCD, 0x21,        // int 21h
      0xCD, 0x60,        // int 60h: the routine below
      0xB4, 0x4C,        // mov ah, 4Ch: exit with the routine's AL
      0xCD, 0x21,        // int 21h
      0x90, 0x90,        //
      0xB0, 0x07,        // 0110: mov al, 7
      0xCF,              // iret
  });
  EXPECT_EQ(r.stop_message, "");
  EXPECT_EQ(r.end, vpc::EndKind::Exit);
  EXPECT_EQ(r.status, 7);
}

TEST(ComServices, AnUnknownServiceStopsTheRunWithItsName) {
  struct Case {
    std::vector<uint8_t> code;
    std::string message;
  } cases[] = {
      {{0xB4, 0x30, 0xCD, 0x21},  // mov ah,30h; int 21h: DOS version
       "int 21h AH=30h at 1000:0102 is not a service of this virtual PC"},
      {{0x90, 0xB4, 0x00, 0xCD, 0x16},  // int 16h AH=00h: the old key read
       "int 16h AH=00h at 1000:0103 is not a service of this virtual PC"},
      {{0xB8, 0x00, 0x00, 0xCD, 0x33},  // int 33h: a mouse driver
       "int 33h AH=00h at 1000:0103 is not a service of this virtual PC"},
      {{0xB8, 0x01, 0x44, 0xCD, 0x21},  // IOCTL 4401h: set device information
       "int 21h AH=44h at 1000:0103 is not a service of this virtual PC"},
      {{0xBA, 0xF0, 0x01, 0x66, 0xED},  // in eax,dx: a 32-bit port read
       "a 32-bit IN from port 01F0 in the block from 1000:0100: the machine reads 8 and 16 bits "
       "only"},
  };
  for (const Case& c : cases) {
    host::RunOutcome r = run_bytes(c.code);
    EXPECT_EQ(r.status, 64) << c.message;
    EXPECT_EQ(r.end, vpc::EndKind::Stopped);
    EXPECT_EQ(r.stop_message, c.message);
  }
}

// A request the 8259 pair lets through goes in at the first boundary with IF
// set, through the vector the guest set, and its routine's EOIs reach the
// controllers; iret puts IF back without a traced sti.
TEST(ComServices, InterruptThroughTheGuestsOwnVector) {
  std::vector<uint8_t> code = {
      0xB8, 0x77, 0x25,        // mov ax,2577h
      0xBA, 0x30, 0x01,        // mov dx,0130h: the routine
      0xCD, 0x21,              // int 21h: set vector 77h
      0xFA,                    // cli
      0xE4, 0xA1,              // in al,0A1h
      0xB0, 0x00, 0xE6, 0xA1,  // out 0A1h,0: every slave line open
      0xFB,                    // sti: IRQ 15 is waiting
      0xB4, 0x86, 0x31, 0xC9,  // mov ah,86h; xor cx,cx
      0xBA, 0xE8, 0x03,        // mov dx,1000
      0xCD, 0x15,              // int 15h: wait 1 ms
      0xB8, 0x00, 0x4C,        // mov ax,4C00h
      0xCD, 0x21,              // int 21h: exit 0
  };
  code.resize(0x30, 0x90);
  std::vector<uint8_t> routine = {0xB0, 0x67, 0xE6, 0xA0,  // specific EOI, slave line 7
                                  0xB0, 0x62, 0xE6, 0x20,  // specific EOI, cascade
                                  0xCF};                   // iret
  code.insert(code.end(), routine.begin(), routine.end());
  TempDir dir;
  std::FILE* out = std::fopen((dir.path() / "t.trace").c_str(), "w");
  ASSERT_NE(out, nullptr);
  vpc::Trace trace(out);
  {
    vpc::Machine m(vpc::MachineConfig::default_machine());
    m.set_trace(&trace);
    m.pic.raise(15);
    host::ComImage image;
    image.bytes = code;
    host::RunOutcome r = host::run_com(m, image, {});
    EXPECT_EQ(r.status, 0) << r.stop_message;
    EXPECT_EQ(m.interrupts_delivered, 1u);
  }
  std::fclose(out);
  EXPECT_EQ(dir.read("t.trace"),
            "setvect 77\ncli\nin 00A1 8F\nout 00A1 00\nsti\nirq 15\nout 00A0 67\nout 0020 62\n"
            "delay 1\nexit 0\n");
}

TEST(ComServices, ExitStatusAndPrintString) {
  // mov dx,010Ch; mov ah,09h; int 21h; mov ax,4C07h; int 21h; "hi\r\n$"
  std::vector<uint8_t> code = {0xBA, 0x0C, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x07,
                               0x4C, 0xCD, 0x21, 'h',  'i',  '\r', '\n', '$'};
  std::string out;
  host::RunOutcome r = run_bytes(code, &out);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.end, vpc::EndKind::Exit);
  EXPECT_EQ(out, "hi\n");
}

// int 16h takes an extended key whole from the BIOS's keyboard buffer: once
// both keys of "Up x" are read the buffer's head has reached its tail (the
// program's own key test compares them).
TEST(ComServices, AnExtendedKeyLeavesTheKeyboardBufferWhole) {
  std::vector<uint8_t> code = {
      0xB4, 0x10, 0xCD, 0x16,        // mov ah,10h; int 16h: Up
      0x89, 0xC3,                    // mov bx,ax
      0xB4, 0x10, 0xCD, 0x16,        // mov ah,10h; int 16h: x
      0xBA, 0x40, 0x00, 0x8E, 0xC2,  // mov dx,40h; mov es,dx
      0x26, 0xA1, 0x1A, 0x00,        // mov ax,es:[1Ah]: head
      0x26, 0x3B, 0x06, 0x1C, 0x00,  // cmp ax,es:[1Ch]: tail
      0xB8, 0x01, 0x4C,              // mov ax,4C01h
      0x75, 0x02,                    // jne: exit 1 with a key left
      0x88, 0xF8,                    // mov al,bh: exit with Up's scan code
      0xCD, 0x21,                    // int 21h
  };
  TempDir dir;
  std::FILE* out = std::fopen((dir.path() / "t.trace").c_str(), "w");
  ASSERT_NE(out, nullptr);
  vpc::Trace trace(out);
  {
    vpc::Machine m(vpc::MachineConfig::default_machine());
    m.set_trace(&trace);
    for (const vpc::TimedKey& k : vpc::parse_key_script("Up x")) m.keyboard.push(k);
    host::ComImage image;
    image.bytes = code;
    host::RunOutcome r = host::run_com(m, image, {});
    EXPECT_EQ(r.status, 0x48) << r.stop_message;
    EXPECT_EQ(m.bios.keys_buffered(), 0);
  }
  std::fclose(out);
  EXPECT_EQ(dir.read("t.trace"), "getch 00\ngetch 78\nexit 72\n");
}

// A map file for a .COM program of image_size bytes that is no vulm.com:
// what vulm-pc --com reads of the program lies in its zeroed memory.
std::string map_text(size_t image_size, const std::string& leave_out = "") {
  return testing_support::view_map_text(image_size, 0x8000, leave_out);
}

TEST(ComServices, VulmPcNamesTheServiceAndEndsWith64) {
  TempDir dir;
  {
    std::ofstream f(dir.path() / "dosver.com", std::ios::binary);
    f << std::string("\xB4\x30\xCD\x21", 4);
  }
  dir.write("dosver.map", map_text(4));
  std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc --com " + dir.str() +
                    "/dosver.com --report " + dir.str() + "/r.json -- x 2>" + dir.str() +
                    "/err.txt";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 64);
  EXPECT_EQ(dir.read("err.txt").substr(0, 73),
            "vulm-pc: int 21h AH=30h at 1000:0102 is not a service of this virtual PC\n");
  EXPECT_NE(dir.read("err.txt").find("vulm-pc: status 64: the virtual PC stopped the program"),
            std::string::npos);
  EXPECT_NE(dir.read("r.json").find("\"end\": \"stopped\""), std::string::npos);
}

// The run follows the binary through its map file: with one that is damaged
// or another build's, vulm-pc says which and ends with 64 before anything
// runs.
TEST(ComServices, ADamagedMapIsRefusedWith64) {
  TempDir dir;
  const std::string image = std::string("\xB4\x4C\xCD\x21", 4);  // exit
  const std::string d = dir.str();
  const std::string whole_map = map_text(4);
  const auto line_after_map = std::count(whole_map.begin(), whole_map.end(), '\n') + 1;
  const struct {
    const char* what;
    std::function<void()> make;  // makes d/p.map
    std::string message;
  } cases[] = {
      {"not a map", [&] { dir.write("p.map", "hello\n"); },
       d + "/p.map: not a linker map file (no \"Linker script and memory map\" in it)"},
      {"binary bytes",
       [&] { dir.write("p.map", std::string("Linker script and memory map\0", 29)); },
       d + "/p.map: not a linker map file (it holds NUL bytes)"},
      {"an address too long",
       [&] { dir.write("p.map", map_text(4) + "                0x12345678901234567 x\n"); },
       d + "/p.map:" + std::to_string(line_after_map) +
           ": an address of more than 16 hex digits, or none"},
      {"another build's", [&] { dir.write("p.map", map_text(5)); },
       d + "/p.map: the map of an image of 5 bytes, not of this one (4 bytes): the map of "
           "another build"},
      {"no image end", [&] { dir.write("p.map", map_text(4, "__image_end")); },
       d + "/p.map: no symbol __image_end; not the map file of vulm.com"},
      {"a symbol missing", [&] { dir.write("p.map", map_text(4, "vulm::PageCounter")); },
       d + "/p.map: no symbol vulm::PageCounter; not the map file of vulm.com"},
      {"outside the segment",
       [&] {
         std::string text = map_text(4, "vulm::RunStage");
         dir.write("p.map", text + "                0x00010000                vulm::RunStage\n");
       },
       d + "/p.map: vulm::RunStage lies outside the program's segment"},
      {"a directory", [&] { fs::create_directory(dir.path() / "p.map"); },
       d + "/p.map: is a directory, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "p.map");
    dir.write("p.com", image);
    c.make();
    std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc --com " + d + "/p.com --report " +
                      d + "/r.json -- x 2>" + d + "/err.txt";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 64);
    std::string err = dir.read("err.txt");
    EXPECT_EQ(err.substr(0, std::min(err.size(), 9 + c.message.size())), "vulm-pc: " + c.message);
    EXPECT_FALSE(fs::exists(dir.path() / "r.json"));  // nothing ran
  }
}

// Any DOS binary runs, as on a PC; one without a map file beside it is not
// followed (no stage, page or colour), and the end line says so.
TEST(ComServices, ABinaryWithoutAMapRunsUnfollowed) {
  TempDir dir;
  dir.write("p.com", std::string("\xB8\x05\x4C\xCD\x21", 5));  // exit 5
  std::string cmd = std::string(VULM_BINARY_DIR) + "/vulm-pc --com " + dir.str() +
                    "/p.com --screen " + dir.str() + "/s.screen -- x 2>" + dir.str() + "/err.txt";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 5);
  EXPECT_EQ(dir.read("err.txt"),
            "vulm-pc: status 5: the binary ended by itself (not followed: the binary has no map "
            "file)\n");
  EXPECT_NE(dir.read("s.screen").find("attr 07"), std::string::npos);
}

}  // namespace
