// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/ide/atapi_device.h"

namespace vpc {
namespace {

// The packet device signature and the counts a reset leaves.
constexpr uint8_t kSignatureLow = 0x14;
constexpr uint8_t kSignatureHigh = 0xEB;
constexpr uint8_t kResetCount = 0x01;
// The diagnostic code of a device that passed its reset.
constexpr uint8_t kDiagnosticPassed = 0x01;

}  // namespace

AtapiDevice::AtapiDevice(const DeviceConfig& config, const DeviceWiring& wiring)
    : TaskFileDevice(config, wiring, kStatusPacketAborted),
      identity_(packet_identify(identify_texts(config, wiring.position, config.version))) {
  // Power-on is a reset as well, without the busy time.
  load_signature();
  finish(0x00, kDiagnosticPassed);
}

void AtapiDevice::load_signature() {
  set_reg(TaskFile::CylinderLow, kSignatureLow);
  set_reg(TaskFile::CylinderHigh, kSignatureHigh);
  set_reg(TaskFile::SectorCount, kResetCount);
  set_reg(TaskFile::SectorNumber, kResetCount);
}

void AtapiDevice::device_reset() {
  load_signature();
  finish(0x00, kDiagnosticPassed);
  start_busy();
}

void AtapiDevice::identify_device() {
  load_signature();
  abort_command();
  raise_abort_irq();
}

void AtapiDevice::identify_packet_device() {
  offer_words(identity_, kStatusReady | kStatusSeekComplete);
}

void AtapiDevice::read_buffer() {
  abort_command();
  raise_command_irqs();
}

}  // namespace vpc
