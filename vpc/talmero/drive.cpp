// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero/drive.h"

namespace vpc {
namespace {

VersionRecord starting_record(const TalmeroStore& store, const DeviceConfig& config) {
  // What the drive wrote last time wins over its machine description.
  if (const std::optional<VersionRecord>& stored = store.stored_record()) return *stored;
  return VersionRecord::configured(config.record, config.version);
}

}  // namespace

TalmeroDrive::TalmeroDrive(const DeviceConfig& config, const DeviceWiring& wiring)
    : AtapiDevice(config, wiring),
      store_(wiring.state_dir, wiring.position, config.flash_size, wiring.commit_probe),
      loader_(config, wiring.clock, store_.persists() ? &store_ : nullptr,
              starting_record(store_, config)) {
  // The version it holds at power-on, a saved flash's included.
  set_identity(
      packet_identify(identify_texts(config, wiring.position, loader_.record().version())));
}

uint8_t TalmeroDrive::read(TaskFile reg) {
  if (awake_ && reg == TaskFile::SectorNumber) return loader_.read_sector_number();
  return AtapiDevice::read(reg);
}

void TalmeroDrive::write(TaskFile reg, uint8_t value) {
  AtapiDevice::write(reg, value);
  if (!awake_) return;
  loader_.write(reg, value);
  // A final frame made the staged image the flash. A commit the state
  // folder cannot keep is not a success: the harness ends the run with its
  // own status and this message.
  if (loader_.commits() != commits_saved_) {
    commits_saved_ = loader_.commits();
    save_error_ = store_.save(loader_.flash_pages(), loader_.record());
  }
}

void TalmeroDrive::device_reset() {
  // A reset brings back the ATAPI face; the next 0xE4 wakes the loader again.
  AtapiDevice::device_reset();
  awake_ = false;
}

void TalmeroDrive::read_buffer() {
  AtapiDevice::read_buffer();
  if (!awake_) {
    awake_ = true;
    loader_.set_sector_number(reg(TaskFile::SectorNumber));
  }
}

uint64_t TalmeroDrive::unchanged_until_ns(TaskFile reg) const {
  return awake_ && reg == TaskFile::SectorNumber ? loader_.unchanged_until_ns() : 0;
}

DriveSummary TalmeroDrive::summary() const {
  DriveSummary out;
  out.position = wiring().position;
  out.version = loader_.record().version();
  out.committed = loader_.committed() && save_error_.empty();
  out.save_error = save_error_;
  out.frames = loader_.frames();
  out.resends = loader_.resends();
  return out;
}

}  // namespace vpc
