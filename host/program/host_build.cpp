// SPDX-License-Identifier: GPL-2.0-or-later
// The host build as host/ meets it: its run on a machine, and its program
// view (its own variables). The only file of host/ that sees the program's
// headers.
#include "host/view/program_view.h"
#include "host/view/run.h"
#include "src/VKT_BFL1.h"
#include "src/platform/console.h"

namespace host {
namespace {

// The program's stages are the view's, value for value.
static_assert(static_cast<int>(Stage::kBeforeFirstScreen) == vulm::kStageStart);
static_assert(static_cast<int>(Stage::kDeviceProbe) == vulm::kStageDeviceProbe);
static_assert(static_cast<int>(Stage::kDriveQuestion) == vulm::kStageDriveQuestion);
static_assert(static_cast<int>(Stage::kConfirmation) == vulm::kStageConfirmation);
static_assert(static_cast<int>(Stage::kLinkCheck) == vulm::kStageLinkCheck);
static_assert(static_cast<int>(Stage::kVersionQuery) == vulm::kStageVersionQuery);
static_assert(static_cast<int>(Stage::kPrepass) == vulm::kStagePrepass);
static_assert(static_cast<int>(Stage::kProgramming) == vulm::kStageProgramming);
static_assert(static_cast<int>(Stage::kDoneScreen) == vulm::kStageDoneScreen);
static_assert(static_cast<int>(Stage::kNotDriveScreen) == vulm::kStageNotDriveScreen);
static_assert(static_cast<int>(Stage::kEnded) == vulm::kStageEnded);
static_assert(kStageCount == vulm::kStageEnded + 1);
static_assert(kVersionTextSize == vulm::kVerNumSize);

class HostProgramView : public ProgramView {
 public:
  Stage stage() const override { return static_cast<Stage>(vulm::RunStage); }
  int page() const override { return vulm::PageCounter; }
  int pages() const override { return vulm::NumOfPages; }
  int resends() const override { return vulm::ResendErrorCounter; }
  uint16_t ack_polls() const override { return static_cast<uint16_t>(vulm::L_counter); }
  int chosen_position() const override { return vulm::Drive2_B_upgraded; }
  uint8_t console_attribute() const override { return vulm::console_state().attribute; }
  std::string drive_error() const override {
    const char* text = vulm::DriveErrorText;
    return text != nullptr ? text : "";
  }
  std::string drive_version() const override { return version_in_text(vulm::VerNum); }
};

}  // namespace

RunOutcome run_program(vpc::Machine& m, const std::vector<std::string>& words) {
  vpc::CurrentMachine scope(m);
  std::vector<std::string> storage;
  storage.reserve(words.size() + 1);
  storage.push_back("VULM.EXE");
  for (const std::string& w : words) storage.push_back(w);
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  // The firmware file's bytes stay as first opened until the run ends.
  m.keep_file_copies(true);
  // The screen starts blank, light grey on black, cursor at the top left.
  vulm::console_start(1, 1, 0x07);
  RunOutcome outcome;
  try {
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

const ProgramView& host_program_view() {
  static const HostProgramView view;
  return view;
}

}  // namespace host
