// SPDX-License-Identifier: GPL-2.0-or-later
// Every way a run can end, on the virtual PC, in each tool's last line:
// vulm-pc's (which sees into the virtual drive), vulm-hw's (which sees a
// physical drive only through the program, and adds what the operator does
// next), and the boot medium's, which shows vulm-hw's. Each names the one
// thing that happened: none offers a choice ("or"), none guesses.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host/launcher_text.h"
#include "host/run/drive_query.h"
#include "host/run/harness.h"
#include "host/view/end_words.h"
#include "host/view/exit_statuses.h"
#include "tests/support/test_support.h"
#include "vpc/config/key_script.h"

namespace {

using testing_support::TempDir;

// Ends the run as the terminal does on Ctrl-C, or as the virtual PC stops a
// binary, once the program stands at a stage (at a key wait, or while it
// works there).
class EndAt : public vpc::FrontEnd {
 public:
  // Keeps only a reference to the view, so the view must outlive this object. The stage is read
  // anew at each callback, since the program moves on between them.
  EndAt(const host::ProgramView& view, host::Stage stage, vpc::RunEnd end)
      : view_(view), stage_(stage), end_(end) {}
  // Reached while the program works, which lets a run end in the middle of the link check or of
  // programming, where no key is awaited.
  void poll(vpc::Machine&) override { check(); }
  // Reached at a key wait, as at the drive question or the done screen. Both callbacks make the
  // same check, so a case names just the stage and not how the program stands in it.
  void waiting_for_key(vpc::Machine&) override { check(); }

 private:
  void check() {
    // The throw unwinds out of the running program, and run_program hands it back as the outcome's
    // status and end. It fires at the first callback that sees the stage, hence the early "page 6
    // of 514" in the programming cases.
    if (view_.stage() == stage_) throw end_;
  }
  const host::ProgramView& view_;
  host::Stage stage_;
  vpc::RunEnd end_;
};

// The result of one run: its exit status, and the last line that each of the three tools would
// show for that same run.
struct Lines {
  int status;
  std::string vulm_pc, vulm_hw, medium;
};

// The defaults describe a plain run, so a case names only what differs from it. The cases use
// designated initializers, which must follow the order of these fields: moving a field can stop
// the table from compiling.
struct RunCase {
  std::string machine;  // a machine file's text; empty: the default machine
  std::vector<std::string> words = {"v106"};
  std::string keys;
  bool query = false;
  // Below zero means that no position was given. From 0 up, end_lines turns it into keys, as
  // --position would.
  int position = -1;
  // One hour. A case whose script holds a key at 100000000 raises this limit so that the key is
  // still reached.
  uint64_t timeout_ms = 3600000;
  // Ctrl-C (130) or a stop of the virtual PC (64) at this stage, when set.
  int end_status = 0;
  // Read only when end_status is not 0, so this default ends no run by itself.
  host::Stage end_stage = host::Stage::kBeforeFirstScreen;
};

// Runs one case on a new machine, then words that single outcome three times. Differences between
// the lines therefore come from what each tool is told about the run, not from separate runs.
Lines end_lines(const RunCase& r, const std::string& dir) {
  vpc::Machine m(r.machine.empty() ? vpc::MachineConfig::default_machine()
                                   : vpc::parse_machine_toml(r.machine, "m.toml"));
  m.set_directory(dir);
  m.set_deadline_ms(r.timeout_ms);
  // The position's keys are queued ahead of the script's, so they answer the drive question and
  // the script's keys are left for the screens after it.
  if (r.position >= 0)
    for (const vpc::TimedKey& k : host::position_keys(r.position)) m.keyboard.push(k);
  for (const vpc::TimedKey& k : vpc::parse_key_script(r.keys)) m.keyboard.push(k);
  // One view serves the query's watcher, EndAt and the wording after the run, so all of them judge
  // the program by the same state.
  const host::ProgramView& view = host::host_program_view();
  host::DriveQuery query(view);
  // Only a query run is watched. With the watch on, the script can be "2" alone, without the "y" a
  // flash needs, because the query answers the confirmation itself.
  if (r.query) query.watch(m);
  // Status 64 stands for the virtual PC stopping the binary, and any other status, here 130, for
  // an exit. The kind matters to the wording: "the virtual PC stopped the program" against "Ctrl-C
  // stopped the run".
  EndAt end_at(view, r.end_stage,
               {r.end_status, r.end_status == 64 ? vpc::EndKind::Stopped : vpc::EndKind::Exit});
  // Installed only for a case that asks for an early end. Otherwise EndAt would throw at its
  // default stage with status 0.
  if (r.end_status != 0) m.set_front_end(&end_at);
  host::RunOutcome outcome = host::run_program(m, r.words);
  // The machine was declared before query and end_at, so it outlives them. Its pointers to them
  // are cleared here, before those locals are destroyed.
  m.set_front_end(nullptr);
  m.set_port_watch(nullptr);
  m.set_key_watch(nullptr);

  // Carries the case's settings to the wording of vulm-pc's line. The time limit has to match the
  // one set on the machine, as the line quotes it: "the time limit of 1000 ms ran out".
  host::HarnessOptions o;
  o.dir = dir;
  o.words = r.words;
  o.query = r.query;
  o.timeout_ms = r.timeout_ms;
  Lines lines;
  lines.status = outcome.status;
  // These facts are drawn from the machine as well as the program, which is how the line can say
  // "the drive still holds 1.05" after a broken flash.
  lines.vulm_pc = host::end_line("vulm-pc", m, view, host::harness_run_facts(m, view, outcome, o));
  // The usage case has no words at all, and words[0] on an empty vector would be undefined, so the
  // path stays empty there.
  std::string file = r.words.empty() ? std::string() : dir + "/" + r.words[0] + ".vrd";
  // The facts are made from the status, the end, the query flag and the file, without the machine.
  // For the same broken flash this line says "flash again before the drive is used" where
  // vulm-pc's names the version still held.
  lines.vulm_hw = host::end_line(
      "vulm-hw", m, view, host::physical_run_facts(outcome.status, outcome.end, r.query, file));
  lines.medium = boot::end_text(outcome.status, lines.vulm_hw);
  return lines;
}

// "nothing was read or sent" is one fact; any other "or" offers a choice.
bool offers_a_choice(const std::string& line) {
  // The one allowed phrase is cut out first, so a second "or" elsewhere in the same line is still
  // found. The word boundaries keep "for" and "error" from counting.
  std::string rest = std::regex_replace(line, std::regex("nothing was read or sent"), "");
  return std::regex_search(rest, std::regex("\\bor\\b"));
}

// The version query takes 56 frames of six exchanges, 336 in all, so exchange 340 is the fourth of
// the header frame after it. The version has been read by then, and the error shows at programming
// page 1.
const char kRefusesFlashId[] =
    "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\n"
    "replies = [{ exchange = 340, reply = 6 }]\n";
// The drive says "done" at the header frame's last pair, without a final frame.
const char kSaysDoneEarly[] =
    "[[device]]\nposition = 2\nkind = \"talmero\"\n[device.faults]\n"
    "replies = [{ exchange = 342, reply = 9 }]\n";
// Sits at position 2 like the default drive, so the same keys reach it, but it gives no answer to
// the version query.
const char kPlainCdrom[] = "[[device]]\nposition = 2\nkind = \"atapi\"\n";

TEST(EndWords, EveryWayARunEndsInEachToolsWords) {
  TempDir dir;
  const std::string examples = std::string(VULM_SOURCE_DIR) + "/examples";
  // The runs use the temporary directory as theirs, so the example must be there for the word
  // "v106" to find it.
  std::filesystem::copy_file(examples + "/v106.vrd", dir.path() / "v106.vrd");
  dir.write("bad.vrd", "ABC\n");
  using host::Stage;
  // The flashes' keys: the question, the confirmation, and one for the
  // done screen long after any flash.
  const std::string flash = "2 y x@100000000";
  // Twice the time of the late key in the flash script, so the key arrives before the limit and
  // the run ends with the program's own status, not 124.
  const uint64_t long_enough = 200000000;
  const struct {
    const char* name;
    RunCase run;
    int status;
    // Written without the "vulm-pc: status N: " prefix, which the loop adds from the status above.
    std::string vulm_pc;
    // vulm-hw's words where they are not vulm-pc's; "-" for an end that
    // vulm-hw never has (a time limit, a key script, a stopped binary).
    std::string vulm_hw;
  } cases[] = {
      {"usage",
       {.words = {}},
       1,
       "the program refused its command line (\"Usage: vulm v[version_number] \"): nothing was "
       "read or sent",
       ""},
      {"invalid file",
       {.words = {"bad"}},
       2,
       "the program refused the firmware file (\"Invalid firmware file bad.vrd, line 1: odd "
       "number of digits\"): nothing was read or sent",
       ""},
      {"missing file, no key left",
       {.words = {"v999"}},
       125,
       "the key script ran out after \"Error while opening file v999.vrd - will exit to DOS\": "
       "nothing was read or sent",
       "the input ran out after \"Error while opening file v999.vrd - will exit to DOS\": "
       "nothing was read or sent"},
      {"missing file",
       {.words = {"v999"}, .keys = "x"},
       2,
       "the program refused the firmware file (\"Error while opening file v999.vrd - will exit "
       "to DOS\"): nothing was read or sent",
       ""},
      {"Esc", {.keys = "Esc"}, 0, "you left at the drive question: nothing was read or sent", ""},
      {"no key at the question",
       {},
       125,
       "the key script ran out at the drive question: nothing was read or sent",
       "the input ran out at the drive question: nothing was read or sent"},
      {"Ctrl-C at the question",
       {.end_status = 130, .end_stage = Stage::kDriveQuestion},
       130,
       "Ctrl-C stopped the run at the drive question: nothing was read or sent",
       ""},
      {"declined",
       {.keys = "2 n"},
       0,
       "declined at the confirmation: nothing was read or sent",
       ""},
      {"time limit in the link check",
       {.keys = "2 y", .timeout_ms = 1000},
       124,
       "the time limit of 1000 ms ran out during the link check: no version was read; no "
       "firmware was sent",
       "-"},
      {"key in the link check",
       {.keys = "2 y x@2500"},
       3,
       "a key stopped the run during the link check: no version was read; no firmware was sent",
       ""},
      {"Ctrl-C in the link check",
       {.keys = "2 y", .end_status = 130, .end_stage = Stage::kLinkCheck},
       130,
       "Ctrl-C stopped the run during the link check: no version was read; no firmware was sent",
       ""},
      {"stopped while programming",
       {.keys = "2 y", .end_status = 64, .end_stage = Stage::kProgramming},
       64,
       "the virtual PC stopped the program at programming page 6 of 514: the flash was not "
       "completed; the drive still holds 1.05",
       "-"},
      {"key while programming",
       {.keys = "2 y x@3100"},
       3,
       "a key stopped the run at programming page 227 of 514: the flash was not completed; the "
       "drive still holds 1.05",
       "a key stopped the run at programming page 227 of 514: the flash was not completed: "
       "flash again before the drive is used"},
      {"Ctrl-C while programming",
       {.keys = "2 y", .end_status = 130, .end_stage = Stage::kProgramming},
       130,
       "Ctrl-C stopped the run at programming page 6 of 514: the flash was not completed; the "
       "drive still holds 1.05",
       "Ctrl-C stopped the run at programming page 6 of 514: the flash was not completed: flash "
       "again before the drive is used"},
      {"drive error",
       {.machine = kRefusesFlashId, .keys = "2 y"},
       5,
       "the drive reported an error (Invalid Flash ID) at programming page 1 of 514: the flash "
       "was not completed; the drive still holds 1.05",
       "the drive reported an error (Invalid Flash ID) at programming page 1 of 514: the flash "
       "was not completed: flash again before the drive is used"},
      {"flashed",
       {.keys = flash, .timeout_ms = long_enough},
       0,
       "flashed 1.06: the drive reported the end of programming",
       "flashed 1.06: the drive reported the end of programming; switch the PC off and on "
       "before the drive is used"},
      {"flashed, no key for the done screen",
       {.keys = "2 y"},
       125,
       "the key script ran out at the done screen: flashed 1.06: the drive reported the end of "
       "programming",
       "the input ran out at the done screen: flashed 1.06: the drive reported the end of "
       "programming; switch the PC off and on before the drive is used"},
      {"Ctrl-C at the done screen",
       {.keys = "2 y", .end_status = 130, .end_stage = Stage::kDoneScreen},
       130,
       "Ctrl-C stopped the run at the done screen: flashed 1.06: the drive reported the end of "
       "programming",
       "Ctrl-C stopped the run at the done screen: flashed 1.06: the drive reported the end of "
       "programming; switch the PC off and on before the drive is used"},
      {"done without a final frame",
       {.machine = kSaysDoneEarly, .keys = flash, .timeout_ms = long_enough},
       0,
       "the drive reported the end of programming but committed no flash: it still holds 1.05",
       "flashed 1.06: the drive reported the end of programming; switch the PC off and on "
       "before the drive is used"},
      {"not a drive",
       {.machine = kPlainCdrom, .keys = flash, .timeout_ms = long_enough},
       4,
       "position 2 is not a TALMERO drive: no answer to the version query; nothing was sent",
       ""},
      {"not a drive, no key left",
       {.machine = kPlainCdrom, .keys = "2 y"},
       125,
       "the key script ran out at the not-a-drive screen: position 2 is not a TALMERO drive; "
       "nothing was sent",
       "the input ran out at the not-a-drive screen: position 2 is not a TALMERO drive; nothing "
       "was sent"},
      {"nothing on the channel",
       {.keys = "4 y x@100000000", .timeout_ms = long_enough},
       4,
       "position 4 is not a TALMERO drive: it acknowledged but never released during the "
       "version query; nothing was sent",
       ""},
      // A read-only look: the confirmation is the tool's to answer.
      {"query",
       {.keys = "2", .query = true},
       0,
       "read the version 1.05 at position 2; nothing was sent",
       ""},
      {"query with its position",
       {.query = true, .position = 2},
       0,
       "read the version 1.05 at position 2; nothing was sent",
       ""},
      {"query, Esc",
       {.keys = "Esc", .query = true},
       0,
       "you left at the drive question: nothing was read or sent",
       ""},
      {"query, declined by a key typed ahead",
       {.keys = "2 n", .query = true},
       0,
       "declined at the confirmation: nothing was read or sent",
       ""},
      {"query, key in the link check",
       {.keys = "2 x@2500", .query = true},
       3,
       "a key stopped the query during the link check: no version was read; nothing was sent",
       ""},
      {"query, not a drive",
       {.machine = kPlainCdrom, .keys = "2 x@100000000", .query = true, .timeout_ms = long_enough},
       4,
       "position 2 is not a TALMERO drive: no answer to the version query; nothing was sent",
       ""},
  };
  // Each case gets its own machine, so a flash does not carry over: the query cases still read
  // 1.05 although earlier cases flashed 1.06.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines = end_lines(c.run, dir.str());
    EXPECT_EQ(lines.status, c.status);
    const std::string status = "status " + std::to_string(c.status) + ": ";
    EXPECT_EQ(lines.vulm_pc, "vulm-pc: " + status + c.vulm_pc);
    // For "-" the line is still built, but neither it nor the medium's is compared with an
    // expected text.
    if (c.vulm_hw != "-") {
      // Empty expected words mean that both tools must say the same after their prefix, so a
      // change to vulm-pc's text in such a case is demanded of vulm-hw too.
      EXPECT_EQ(lines.vulm_hw, "vulm-hw: " + status + (c.vulm_hw.empty() ? c.vulm_pc : c.vulm_hw));
      EXPECT_EQ(lines.medium, lines.vulm_hw) << "the medium shows vulm-hw's own words";
    }
    // Covers the "-" cases as well, whose vulm-hw line is checked nowhere else. The medium's line
    // is left out because it was compared with vulm-hw's above.
    for (const std::string& line : {lines.vulm_pc, lines.vulm_hw})
      EXPECT_FALSE(offers_a_choice(line)) << line;
  }
}

}  // namespace
