// SPDX-License-Identifier: GPL-2.0-or-later
// The TALMERO drive's flash loader, as the PC meets it through the task
// file once the first command 0xE4 has woken it: cylinder high and low carry
// two frame bytes, a 0x80 strobe in sector count hands them over, bit 7 of
// sector number acknowledges, a 0x7F strobe asks for the 7-bit reply.
//
// Frames: a ten-byte header (tag "VR", kind, command in the low half of
// byte 3, four bytes of command data, the frame length in bytes 8-9), a
// payload and a 16-bit word-sum checksum in the last two bytes. Query frames
// (commands 7 and 8, always 12 bytes) read out the version record one digit
// per frame; the programming frames (header 1, data 3, checksum 6, final 2)
// stage an image and commit it to flash.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vpc/board/clock.h"
#include "vpc/config/machine_config.h"
#include "vpc/ide/device.h"
#include "vpc/talmero/faults.h"
#include "vpc/talmero/flash_pages.h"
#include "vpc/talmero/record.h"

namespace vpc {

// The loader's replies, bits 0-6 of sector number after an exchange.
enum LoaderReply : uint8_t {
  kReplyContinue = 0,
  kReplyResend = 1,
  kReplyNextPage = 2,
  kReplyBadHeader = 3,
  kReplyBadCommand = 4,
  kReplyBadLength = 5,
  kReplyBadFlashId = 6,
  kReplyBadChecksum = 7,
  kReplySendFinal = 8,
  kReplyDone = 9,
};

class TalmeroLoader {
 public:
  static constexpr int kMaxFrame = 222;
  static constexpr int kMinFrame = 12;
  static constexpr int kQueryFrame = 12;

  // stored: the flash as the drive holds it at power-on (none: erased),
  // read a page at a time as pages are staged or saved.
  TalmeroLoader(const DeviceConfig& config, const Clock* clock, const FlashSource* stored,
                VersionRecord record);
  TalmeroLoader(const TalmeroLoader&) = delete;
  TalmeroLoader& operator=(const TalmeroLoader&) = delete;

  // Task-file traffic once awake: sector count strobes and the two cylinder
  // registers; other registers are no business of the loader.
  void write(TaskFile reg, uint8_t value);
  uint8_t read_sector_number();
  // While a page is being programmed, sector number shows no acknowledgement
  // until a known moment: that moment (0 when reads count, or no moment is
  // known; a stopped loader is left to the program's own poll count).
  uint64_t unchanged_until_ns() const {
    if (handshake_ != Handshake::AwaitingAck || !programming_page_ || ack_reads_left_ > 0) return 0;
    return ack_at_ns_;
  }
  // What sector number shows before the first exchange (the ATAPI face's value).
  void set_sector_number(uint8_t value) { sector_number_ = value; }

  const FlashPages& flash_pages() const { return flash_; }
  // The whole flash in one buffer, made on first call after each commit
  // (for tests and benchmarks; the drive itself never needs it whole).
  const std::vector<uint8_t>& flash() const;
  const VersionRecord& record() const { return record_; }
  bool committed() const { return committed_; }
  // Final frames taken since power-on: each made the staged image the flash.
  uint64_t commits() const { return commits_; }
  uint64_t exchanges() const { return exchanges_; }
  uint64_t frames() const { return frames_; }    // frames received to their last byte
  uint64_t resends() const { return resends_; }  // frames it asked for again

 private:
  enum class Handshake { Idle, AwaitingAck, Acknowledged, Releasing, Released, Stopped };

  void open_phase();
  void strobe_pair();
  void strobe_reply();
  // One pair of frame bytes: the reply to it.
  uint8_t take_pair(uint8_t first, uint8_t second);
  void append(uint8_t byte);
  // The reply once the bytes so far decide one, else 0.
  uint8_t progress();
  uint8_t evaluate();
  uint8_t evaluate_programming(int command);
  uint8_t take_header();
  uint8_t take_data();
  uint8_t take_checksum();
  uint8_t take_final();

  struct CommandEntry {
    int command;
    bool needs_header;  // refused (4) until a header frame is taken
    uint8_t (TalmeroLoader::*take)();
  };
  static const CommandEntry kCommands[];
  void start_frame();

  uint16_t word(int index) const {
    return static_cast<uint16_t>(frame_[static_cast<size_t>(index)] << 8 |
                                 frame_[static_cast<size_t>(index) + 1]);
  }

  DeviceConfig config_;
  const Clock* clock_;
  LoaderFaults faults_;

  // Handshake.
  Handshake handshake_ = Handshake::Idle;
  uint8_t cylinder_low_ = 0;
  uint8_t cylinder_high_ = 0;
  uint8_t sector_number_ = 0;
  uint8_t reply_ = 0;
  uint32_t ack_reads_left_ = 0;
  uint64_t ack_at_ns_ = 0;
  bool programming_page_ = false;  // the acknowledgement waits for ack_at_ns_
  uint32_t release_reads_left_ = 0;

  // The frame being received.
  std::array<uint8_t, kMaxFrame> frame_{};
  int received_ = 0;
  int length_ = 0;  // 0 until known
  int last_length_ = kQueryFrame;
  bool data_frame_ended_ = false;

  // The phase.
  FlashPages flash_;
  FlashPages staging_;  // over flash_: pages written since the phase opened
  mutable std::vector<uint8_t> whole_flash_;
  mutable bool whole_flash_made_ = false;
  uint16_t image_sum_ = 0;
  bool header_accepted_ = false;
  uint16_t header_version_ = 0;
  VersionRecord record_;
  int digit_index_ = 0;

  bool committed_ = false;
  uint64_t commits_ = 0;
  uint64_t exchanges_ = 0;
  uint64_t frames_ = 0;
  uint64_t resends_ = 0;
};

}  // namespace vpc
