// SPDX-License-Identifier: GPL-2.0-or-later
// The real terminal around a virtual PC: the program's standard output goes
// to the terminal as any command's would, until the program draws; from then
// on the terminal shows the PC's screen full-screen (about 60 times a second
// at most, changed cells only), and at the end the last screen stays on the
// normal terminal as text. Keys come from the terminal (vulm) or from the key
// script (vulm-pc --tui).
#include "host/terminal/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "common/standard_output.h"
#include "host/cpu/com_run.h"
#include "host/terminal/input.h"
#include "host/terminal/live_screen.h"
#include "host/terminal/signals.h"
#include "host/terminal/text.h"
#include "host/view/exit_statuses.h"
#include "host/view/resend_count.h"
#include "host/view/run.h"
#include "host/view/snapshot_writer.h"

namespace host {
namespace {

constexpr int kColumns = 80, kRows = 25;  // the text screen

constexpr auto kFrameInterval = std::chrono::milliseconds(16);  // about 60 a second
constexpr int kKeyWaitSliceMs = 100;  // how often a key wait looks at Ctrl-C

enum class KeySource { Terminal, Script };

class TerminalFrontEnd : public vpc::FrontEnd {
 public:
  TerminalFrontEnd(KeySource keys, SnapshotWriter* snapshots, const ProgramView& view,
                   ResendCount& resends, const TerminalRun& how = {})
      : keys_(keys), snapshots_(snapshots), view_(view), resends_(resends), how_(how) {
    baseline_.fill(kBlank);
  }
  ~TerminalFrontEnd() override { finish(); }

  void poll(vpc::Machine& m) override {
    machine_ = &m;
    resends_.observe(view_.resends());
    waiting_ = false;  // the program is at work again
    stop_if_interrupted();
    if (!drawing_ && !screen_touched(m)) return;
    auto now = std::chrono::steady_clock::now();
    if (now - last_frame_ < kFrameInterval) return;
    last_frame_ = now;
    show(m);
    take_keys(m, 0);
  }

  void waiting_for_key(vpc::Machine& m) override {
    machine_ = &m;
    waiting_ = true;
    if (snapshots_ != nullptr) snapshots_->write(m);
    if (drawing_ || screen_touched(m)) show(m);
  }

  bool supply_key(vpc::Machine& m) override {
    machine_ = &m;
    if (keys_ == KeySource::Script) {
      stop_if_interrupted();
      return FrontEnd::supply_key(m);
    }
    for (;;) {
      stop_if_interrupted();
      m.check_deadline();
      if (take_keys(m, kKeyWaitSliceMs)) break;
      if (!screen_->started() && reader_.at_end()) return false;
      if (drawing_) show(m);  // after a resize
    }
    // Before the full screen, typed keys echo again once the key is taken.
    if (!drawing_) reader_.leave_raw_mode();
    return true;
  }

  // Sleeps in the terminal's own wait for keys, drawing the screen as it
  // changes, so that a slow drive leaves the core idle.
  void idle_until(vpc::Machine& m, uint64_t wake_ns) override {
    machine_ = &m;
    for (;;) {
      poll(m);
      uint64_t now = m.clock.fresh_now_ns();
      if (now >= wake_ns || m.keyboard.waiting(now)) return;
      uint64_t left_ms = (wake_ns - now + 999999) / 1000000;
      int slice = static_cast<int>(std::min<uint64_t>(left_ms, kFrameInterval.count()));
      if (keys_ == KeySource::Terminal && !reader_.at_end() ? take_keys(m, slice)
                                                            : (sleep_ms(slice), false))
        return;
    }
  }

  void stdout_text(vpc::Machine& m, const char* text, int length) override {
    machine_ = &m;
    if (drawing_ || length <= 0) return;  // it is on the PC's screen
    write_stdout(text, static_cast<size_t>(length));
    printed_ = true;
    ends_with_newline_ = text[length - 1] == '\n';
    remember_screen(m);
  }

  // Gives the terminal back; a drawn screen stays on it as text, with the
  // last status below it (or in the title, where it was shown).
  void finish(int status = -1, vpc::EndKind end = vpc::EndKind::Exit) {
    if (finished_) return;
    finished_ = true;
    reader_.leave_raw_mode();
    if (drawing_ && machine_ != nullptr) {
      std::string last = std::string(how_.program) + ": " +
                         (end == vpc::EndKind::Query ? "query: status " + std::to_string(status)
                                                     : final_status(*machine_, view_, status));
      // Cells that stay where they are drawn take the last status on their
      // own row; else it is printed after the screen's text.
      bool keeps = screen_->keeps_last_screen();
      if ((keeps || !screen_->status_on_row()) && status >= 0) {
        screen_->set_status(last);
        screen_->draw(*machine_);
      }
      bool on_row = screen_->status_on_row();
      screen_->stop();
      if (!keeps) {
        std::string text = screen_as_text(*machine_, isatty(STDOUT_FILENO) != 0);
        if (on_row && status >= 0) text += last + "\n";
        write_stdout(text.data(), text.size());
      }
    } else if (printed_ && !ends_with_newline_) {
      write_stdout("\n", 1);  // the shell's prompt on a line of its own
    }
    TerminalSignals::restore_modes();
  }

 private:
  struct CellValue {
    uint8_t character, attribute;
    bool operator==(const CellValue&) const = default;
  };
  static constexpr CellValue kBlank{' ', 0x07};  // the screen as the PC starts

  static void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  [[noreturn]] void stop_run() { throw vpc::RunEnd{kStatusInterrupted, vpc::EndKind::Exit}; }
  void stop_if_interrupted() {
    if (TerminalSignals::interrupted()) stop_run();
  }

  // The program has drawn: the screen or the cursor differ from what its
  // standard output left (a clear, a move, a cell written).
  bool screen_touched(const vpc::Machine& m) const {
    if (m.bios.cursor_column() != baseline_column_ || m.bios.cursor_row() != baseline_row_)
      return true;
    for (int row = 0; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column)
        if (!(CellValue{m.cell_char(column, row), m.cell_attr(column, row)} ==
              baseline_[row * kColumns + column]))
          return true;
    return false;
  }

  void remember_screen(const vpc::Machine& m) {
    for (int row = 0; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column)
        baseline_[row * kColumns + column] =
            CellValue{m.cell_char(column, row), m.cell_attr(column, row)};
    baseline_column_ = m.bios.cursor_column();
    baseline_row_ = m.bios.cursor_row();
  }

  // Full screen from the first drawing on; without a terminal the drawing
  // is only printed at the end.
  void show(vpc::Machine& m) {
    if (!drawing_) {
      drawing_ = true;
      reader_.leave_raw_mode();
      screen_->start();
    }
    resends_.observe(view_.resends());
    screen_->set_status(std::string(how_.program) + ": " +
                        (how_.query ? query_status(m, view_, waiting_)
                                    : live_status(m, view_, waiting_, resends_.total())));
    screen_->draw(m);
  }

  // Keys typed go into the PC's keyboard buffer; true when any came.
  bool take_keys(vpc::Machine& m, int timeout_ms) {
    PcKeys keys;
    if (screen_->started())
      keys = screen_->read_keys(timeout_ms);
    else if (keys_ == KeySource::Terminal)
      keys = reader_.read(timeout_ms);
    if (keys_ == KeySource::Script) return false;  // the script's keys only
    for (uint16_t word : keys) m.keyboard.push(vpc::TimedKey{word, m.clock.now_ns()});
    return !keys.empty();
  }

  KeySource keys_;
  SnapshotWriter* snapshots_;
  const ProgramView& view_;
  ResendCount& resends_;
  TerminalRun how_;
  TerminalSignals signals_;
  std::unique_ptr<LiveScreen> screen_ = make_live_screen();
  RawKeyReader reader_;
  vpc::Machine* machine_ = nullptr;
  bool drawing_ = false;
  bool printed_ = false;
  bool ends_with_newline_ = false;
  bool finished_ = false;
  bool waiting_ = false;
  std::array<CellValue, kColumns * kRows> baseline_;
  int baseline_column_ = 0, baseline_row_ = 0;  // the BIOS cursor, 0-based
  std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace

std::unique_ptr<vpc::FrontEnd> make_tui_front_end(SnapshotWriter& snapshots,
                                                  const ProgramView& view, ResendCount& resends,
                                                  const TerminalRun& how) {
  return std::make_unique<TerminalFrontEnd>(KeySource::Script, &snapshots, view, resends, how);
}

RunOutcome run_in_terminal(vpc::Machine& m, const std::vector<std::string>& words,
                           const TerminalRun& how) {
  std::optional<BinaryProgramView> binary;
  if (how.com) binary.emplace(m, kPspSegment, how.com->symbols);
  const ProgramView& view = binary ? static_cast<const ProgramView&>(*binary) : host_program_view();
  ResendCount resends;
  TerminalFrontEnd terminal(KeySource::Terminal, nullptr, view, resends, how);
  m.set_front_end(&terminal);
  RunOutcome outcome = how.com ? run_com(m, *how.com, words) : run_program(m, words);
  terminal.finish(outcome.status, outcome.end);
  m.set_front_end(nullptr);
  if (!outcome.stop_message.empty())
    std::fprintf(stderr, "%s: %s\n", how.program, outcome.stop_message.c_str());
  return outcome;
}

}  // namespace host
