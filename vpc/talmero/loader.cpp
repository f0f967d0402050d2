// SPDX-License-Identifier: GPL-2.0-or-later
#include "vpc/talmero/loader.h"

#include <algorithm>

namespace vpc {
namespace {

// Plays the drive's side of the flash upload. write latches the cylinder bytes and acts on
// strobes: a pair goes through take_pair, append and progress, and a full frame reaches evaluate,
// which checks its sum, then answers a query or dispatches through kCommands. The answer waits in
// reply_ while read_sector_number shows the acknowledgement, until a reply strobe presents it.
// Pages gather in staging_, a layer over flash_, until take_final moves them down. Both cylinder
// registers must be loaded before the pair strobe.
enum FrameCommand : int {
  kCommandHeader = 1,
  kCommandFinal = 2,
  kCommandData = 3,
  kCommandChecksum = 6,
  kCommandFirstQuery = 7,
  kCommandNextQuery = 8,
};

enum LineKind : uint8_t { kKindPage = 0, kKindHeader = 1, kKindLastAccepted = 3 };

constexpr uint8_t kStrobeOpenPhase = 1;
constexpr uint8_t kStrobePair = 0x80;
constexpr uint8_t kStrobeReply = 0x7F;
constexpr uint8_t kAck = 0x80;
constexpr int kChecksumImageSum = 18;  // bytes 18-19 of a checksum frame
constexpr int kChecksumMinLength = 22;
constexpr int kPayloadStart = 10;

// 16-bit big-endian word sum: an even-numbered byte is a high half.
uint16_t word_sum(const uint8_t* bytes, int first, int end) {
  // Wraps modulo 65536. Parity counts from first, and an odd last byte is a high half: 12 34 56
  // (hex) sums to 0x1234 + 0x5600 = 0x6834.
  uint16_t sum = 0;
  for (int i = first; i < end; ++i)
    sum = static_cast<uint16_t>(sum + ((i - first) % 2 == 0 ? bytes[i] << 8 : bytes[i]));
  return sum;
}

}  // namespace

// staging_ keeps a pointer to this object's flash_, so a copied loader would read through to the
// wrong flash; the class forbids copying.
TalmeroLoader::TalmeroLoader(const DeviceConfig& config, const Clock* clock,
                             const FlashSource* stored, VersionRecord record)
    : config_(config),
      clock_(clock),
      faults_(config.faults),
      flash_(config.flash_size, nullptr, stored),
      staging_(config.flash_size, &flash_, nullptr),
      record_(record) {}

// The buffer is reused until take_final marks it stale, so a reference kept across a commit shows
// the old bytes until the next call.
const std::vector<uint8_t>& TalmeroLoader::flash() const {
  if (!whole_flash_made_) {
    whole_flash_.resize(flash_.size());
    flash_.read(0, whole_flash_.data(), whole_flash_.size());
    whole_flash_made_ = true;
  }
  return whole_flash_;
}

void TalmeroLoader::write(TaskFile reg, uint8_t value) {
  switch (reg) {
    case TaskFile::CylinderLow:
      cylinder_low_ = value;
      break;
    case TaskFile::CylinderHigh:
      cylinder_high_ = value;
      break;
    case TaskFile::SectorCount:
      if (value == kStrobeOpenPhase) open_phase();
      if (value == kStrobePair) strobe_pair();
      if (value == kStrobeReply) strobe_reply();
      break;
    default:
      break;
  }
}

uint8_t TalmeroLoader::read_sector_number() {
  switch (handshake_) {
    case Handshake::AwaitingAck:
      // With ack_reads at 2, two reads show no acknowledgement and the third may set bit 7. The
      // clock matters only once the count is used up.
      if (ack_reads_left_ > 0) {
        --ack_reads_left_;
      } else if (clock_ == nullptr || clock_->now_ns() >= ack_at_ns_) {
        sector_number_ |= kAck;
        handshake_ = Handshake::Acknowledged;
      }
      break;
    case Handshake::Releasing:
      if (release_reads_left_ > 0) {
        --release_reads_left_;
      } else {
        sector_number_ = reply_;
        handshake_ = Handshake::Released;
      }
      break;
    default:
      break;
  }
  return sector_number_;
}

// Drops the staged pages and any half-received frame; flash_, the record and the counters stay.
void TalmeroLoader::open_phase() {
  start_frame();
  staging_.clear();
  image_sum_ = 0;
  header_accepted_ = false;
}

void TalmeroLoader::strobe_pair() {
  if (handshake_ == Handshake::Stopped) return;
  ++exchanges_;
  if (faults_.stopped(exchanges_)) {
    // A dead loader: bit 7 never comes again, whatever the PC writes.
    sector_number_ &= static_cast<uint8_t>(~kAck);
    handshake_ = Handshake::Stopped;
    return;
  }
  // Must be cleared before take_pair, because evaluate sets it inside that call and the delay
  // below depends on it.
  data_frame_ended_ = false;
  reply_ = take_pair(cylinder_high_, cylinder_low_);
  sector_number_ &= static_cast<uint8_t>(~kAck);
  ack_reads_left_ = config_.ack_reads;
  uint64_t now = clock_ != nullptr ? clock_->now_ns() : 0;
  // Programming a page takes the flash a while before it acknowledges.
  ack_at_ns_ = now + (data_frame_ended_ ? uint64_t{config_.page_program_us} * 1000 : 0);
  programming_page_ = clock_ != nullptr && ack_at_ns_ > now;
  handshake_ = Handshake::AwaitingAck;
}

void TalmeroLoader::strobe_reply() {
  if (handshake_ == Handshake::Stopped) return;
  release_reads_left_ = config_.release_reads;
  // The reply appears with bit 7 still set; the PC can take it as final once the bit falls.
  sector_number_ = static_cast<uint8_t>(reply_ | kAck);
  handshake_ = Handshake::Releasing;
  // With no release delay the first read already shows bit 7 clear.
  if (release_reads_left_ == 0) {
    sector_number_ = reply_;
    handshake_ = Handshake::Released;
  }
}

void TalmeroLoader::start_frame() {
  received_ = 0;
  length_ = 0;
}

uint8_t TalmeroLoader::take_pair(uint8_t first, uint8_t second) {
  // Damage is drawn once a frame, before its first byte, when the length is not yet known.
  if (received_ == 0) faults_.frame_begins(last_length_);
  uint8_t reply = kReplyContinue;
  std::optional<uint8_t> forced = faults_.forced_reply(exchanges_);
  if (forced && *forced != kReplyContinue) {
    // The forced answer cuts the frame short: nothing of it is taken.
    start_frame();
    reply = *forced;
    if (reply == kReplyResend) ++resends_;
  } else {
    append(faults_.arrive(received_, first));
    append(faults_.arrive(received_, second));
    reply = progress();
    if (forced) reply = *forced;  // a lost answer: the loader went on all the same
  }
  return reply;
}

void TalmeroLoader::append(uint8_t byte) {
  if (received_ < kMaxFrame) frame_[static_cast<size_t>(received_)] = byte;
  ++received_;
}

uint8_t TalmeroLoader::progress() {
  // Byte 3 is in after two pairs. A query's length is fixed, so its length field is not consulted.
  if (length_ == 0 && received_ >= 4) {
    int command = frame_[3] & 0x0F;
    if (command == kCommandFirstQuery || command == kCommandNextQuery) length_ = kQueryFrame;
  }
  if (length_ == 0 && received_ >= 10) {
    int length = word(8);
    // Bytes come in pairs and the checksum is a whole word, so an odd length cannot be right.
    if (length < kMinFrame || length > kMaxFrame || length % 2 != 0) {
      // No frame is that long: a damaged byte. Ask for it again at once.
      start_frame();
      ++resends_;
      return kReplyResend;
    }
    length_ = length;
  }
  if (length_ == 0 || received_ < length_) return kReplyContinue;

  ++frames_;
  last_length_ = length_;
  uint8_t reply = evaluate();
  // Only after evaluate, since it and the take methods still need length_.
  start_frame();
  return reply;
}

uint8_t TalmeroLoader::evaluate() {
  int n = length_;
  uint16_t carried = word(n - 2);
  if (word_sum(frame_.data(), 0, n - 2) != carried) {
    ++resends_;
    return kReplyResend;
  }

  int command = frame_[3] & 0x0F;
  if (command == kCommandFirstQuery || command == kCommandNextQuery) {
    // Command 7 rewinds to the first digit and command 8 carries on, wrapping after the last.
    if (command == kCommandFirstQuery) digit_index_ = 0;
    uint8_t digit = record_.digit(digit_index_);
    digit_index_ = (digit_index_ + 1) % VersionRecord::kDigits;
    return digit;
  }
  if (command == kCommandData) data_frame_ended_ = true;
  return evaluate_programming(command);
}

// The programming commands, behind one pre-check: the tag, a command the
// loader knows, and a header taken before anything else of the phase.
const TalmeroLoader::CommandEntry TalmeroLoader::kCommands[] = {
    {kCommandHeader, false, &TalmeroLoader::take_header},
    {kCommandFinal, true, &TalmeroLoader::take_final},
    {kCommandData, true, &TalmeroLoader::take_data},
    {kCommandChecksum, true, &TalmeroLoader::take_checksum},
};

uint8_t TalmeroLoader::evaluate_programming(int command) {
  if (frame_[0] != 'V' || frame_[1] != 'R') return kReplyBadHeader;
  for (const CommandEntry& entry : kCommands) {
    if (entry.command != command) continue;
    // A missing header gets the same reply as an unknown command.
    if (entry.needs_header && !header_accepted_) break;
    return (this->*entry.take)();
  }
  return kReplyBadCommand;
}

uint8_t TalmeroLoader::take_header() {
  if (frame_[2] != kKindHeader) return kReplyBadHeader;
  if (word(4) != config_.flash_id) return kReplyBadFlashId;
  // Sent again after a bad image checksum, it keeps the staging and the sum.
  header_accepted_ = true;
  header_version_ = word(6);
  return kReplyNextPage;
}

uint8_t TalmeroLoader::take_checksum() {
  // Two bytes of image sum at 18 and two of frame checksum at 20 make 22.
  if (length_ < kChecksumMinLength) return kReplyBadLength;
  return word(kChecksumImageSum) == image_sum_ ? kReplySendFinal : kReplyBadChecksum;
}

uint8_t TalmeroLoader::take_final() {
  flash_.take_written(staging_);
  whole_flash_made_ = false;
  record_.set_version_bcd(header_version_);
  committed_ = true;
  // A count rather than a flag: TalmeroDrive::write compares it with its own to notice each new
  // commit, also a second one.
  ++commits_;
  return kReplyDone;
}

uint8_t TalmeroLoader::take_data() {
  uint8_t kind = frame_[2];
  if (kind > kKindLastAccepted) return kReplyBadHeader;
  if (kind != kKindPage) return kReplyNextPage;  // header and footer lines: nothing to store
  // High word first: 0x0001 and 0x8000 give offset 0x18000.
  uint32_t offset = static_cast<uint32_t>(word(4)) << 16 | word(6);
  // A full 222-byte frame carries 210 bytes, without header and checksum.
  int payload = length_ - 2 - kPayloadStart;
  // Summed in 64 bits, so an offset near 4 GiB cannot wrap past the check.
  if (uint64_t{offset} + static_cast<uint64_t>(payload) > staging_.size()) return kReplyBadLength;
  staging_.write(offset, frame_.data() + kPayloadStart, static_cast<size_t>(payload));
  // Only stored payload counts; other line kinds and refused pages leave the sum alone.
  image_sum_ =
      static_cast<uint16_t>(image_sum_ + word_sum(frame_.data(), kPayloadStart, length_ - 2));
  return kReplyNextPage;
}

}  // namespace vpc
