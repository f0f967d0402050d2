// SPDX-License-Identifier: GPL-2.0-or-later
// A TALMERO CD-ROM drive: a plain ATAPI device until the first command 0xE4
// wakes its flash loader; from then on sector count, sector number and the
// cylinder registers are the loader's mailbox. Flash and version record
// persist in the machine's state folder when it has one: once its loader
// has taken a final frame, the drive saves its flash pages and record.
#pragma once

#include "vpc/ide/atapi_device.h"
#include "vpc/talmero/drive_summary.h"
#include "vpc/talmero/loader.h"
#include "vpc/talmero/store.h"

namespace vpc {

class TalmeroDrive : public AtapiDevice {
 public:
  TalmeroDrive(const DeviceConfig& config, const DeviceWiring& wiring);

  uint8_t read(TaskFile reg) override;
  void write(TaskFile reg, uint8_t value) override;
  DriveSummary summary() const;
  uint64_t unchanged_until_ns(TaskFile reg) const override;

  bool awake() const { return awake_; }
  const TalmeroLoader& loader() const { return loader_; }

 protected:
  void device_reset() override;
  void read_buffer() override;

 private:
  TalmeroStore store_;
  TalmeroLoader loader_;
  bool awake_ = false;
  uint64_t commits_saved_ = 0;
  std::string save_error_;  // of the last commit; empty when it was saved
};

}  // namespace vpc
