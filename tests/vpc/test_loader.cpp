// SPDX-License-Identifier: GPL-2.0-or-later
// The TALMERO drive's flash loader, driven straight through its task-file
// registers the way the PC's byte exchange drives it: handshake, query
// frames, length and checksum refusals, the programming checks in their
// order, phases, faults and the flash kept between runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/vpc/machine_support.h"
#include "tests/support/vpc/param_name.h"
#include "vpc/board/clock.h"
#include "vpc/board/pic.h"
#include "vpc/talmero/drive.h"

namespace {

using testing_support::TempDir;
using vpc::TaskFile;

// ---- Frames, byte by byte as the firmware file layout has them --------------

std::vector<uint8_t> with_checksum(std::vector<uint8_t> f) {
  // The last two bytes are the slot and stay out of the sum, so whatever they held before has no
  // effect and a changed frame can be passed through again. Bytes at even indexes are high halves:
  // query(7) sums 0x5652 + 0x0007 = 0x5659, which leaves 0x56 and 0x59 in the slot. Sums wrap at
  // 16 bits. The frame must have at least two bytes.
  uint16_t sum = 0;
  for (size_t i = 0; i + 2 < f.size(); ++i)
    sum = static_cast<uint16_t>(sum + (i % 2 == 0 ? f[i] << 8 : f[i]));
  f[f.size() - 2] = static_cast<uint8_t>(sum >> 8);
  f[f.size() - 1] = static_cast<uint8_t>(sum);
  return f;
}

// Tag, kind, command, bytes 4-7, the length word, the payload, the slot.
std::vector<uint8_t> frame(uint8_t kind, uint8_t command, uint32_t data,
                           const std::vector<uint8_t>& payload = {}, int length = -1) {
  // A length of 0 or more goes into bytes 8-9 as given, even when it contradicts the real size,
  // which is how the length tests build their frames. The default of -1 computes it: 10 bytes of
  // head, the payload and 2 of slot, so an empty payload gives 12.
  int n = length >= 0 ? length : static_cast<int>(12 + payload.size());
  std::vector<uint8_t> f = {'V',
                            'R',
                            kind,
                            command,
                            static_cast<uint8_t>(data >> 24),
                            static_cast<uint8_t>(data >> 16),
                            static_cast<uint8_t>(data >> 8),
                            static_cast<uint8_t>(data),
                            static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(n)};
  // The payload starts at byte 10, so payload index 8 is frame byte 18. The two zeros hold the
  // place of the slot until with_checksum fills it.
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(0);
  f.push_back(0);
  return with_checksum(f);
}

// Here the length word is zero, unlike in the programming frames, where a length of 0 is refused
// with a resend.
std::vector<uint8_t> query(uint8_t command) {
  return with_checksum({0x56, 0x52, 0, command, 0, 0, 0, 0, 0, 0, 0, 0});
}
// Bytes 4-5 carry the flash ID and bytes 6-7 the version: the defaults make the data word
// 0x54410106. The version reads as hex digits, so 0x0106 shows up later as "1.06" and 0x0210 as
// "2.10".
std::vector<uint8_t> header(uint16_t flash_id = 0x5441, uint16_t version = 0x0106) {
  return frame(1, 1, uint32_t{flash_id} << 16 | version);
}
std::vector<uint8_t> page(uint32_t offset, const std::vector<uint8_t>& payload) {
  return frame(0, 3, offset, payload);
}
// The image sum is the sum over the page payloads, separate from the frame's own checksum in the
// slot. With twelve payload bytes the frame is 24 bytes long, so bytes 18-19 lie clear of the slot
// at 22-23.
std::vector<uint8_t> checksum_frame(uint16_t image_sum) {
  std::vector<uint8_t> zeros(12, 0);
  zeros[8] = static_cast<uint8_t>(image_sum >> 8);  // bytes 18-19
  zeros[9] = static_cast<uint8_t>(image_sum);
  return frame(2, 6, 0, zeros);
}
std::vector<uint8_t> final_frame() {
  return frame(3, 2, 0);
}

// The first byte counts as a high half whatever the page's offset. The tests that add up several
// pages use payloads of even size, so the sums of the parts equal the sum over the whole image,
// modulo 65536. kPayload gives 0x1020 + 0x3040 + 0x5060 = 0x90C0.
uint16_t payload_sum(const std::vector<uint8_t>& payload) {
  uint16_t sum = 0;
  for (size_t i = 0; i < payload.size(); ++i)
    sum = static_cast<uint16_t>(sum + (i % 2 == 0 ? payload[i] << 8 : payload[i]));
  return sum;
}

// ---- A drive on its own, with the PC's side of the exchange -----------------

struct ExchangeResult {
  int reply = -1;         // -1: never acknowledged within the poll budget
  int ack_polls = 0;      // reads until bit 7 was seen
  int release_polls = 0;  // reads until bit 7 had dropped
};

// Holds a drive together with the clock and interrupt controller it is wired to. The wiring
// carries the addresses of clock_ and pic_, so both are declared before drive_: members are
// destroyed in reverse order and the drive goes first.
class Drive {
 public:
  explicit Drive(vpc::DeviceConfig config = small_config(), std::string state_dir = {})
      : pic_(0xB8, 0x8F) {
    // The position comes from the configuration, and the stored files are named after it: position
    // 2 gives drive-2.flash and drive-2.json. IRQ 15 is fixed here whatever config.irq says, and
    // the wake test looks for exactly that line.
    vpc::DeviceWiring wiring;
    wiring.pic = &pic_;
    wiring.clock = &clock_;
    wiring.irq = 15;
    wiring.position = config.position;
    wiring.state_dir = std::move(state_dir);
    drive_ = std::make_unique<vpc::TalmeroDrive>(config, wiring);
  }

  // Tests take this, change single fields and build a Drive from the result. The 4096-byte flash
  // puts its end within easy reach of the page checks, and position 2 fixes the names of the state
  // files.
  static vpc::DeviceConfig small_config() {
    vpc::DeviceConfig c;
    c.position = 2;
    c.flash_size = 4096;
    return c;
  }

  void wake() { drive_->write(TaskFile::StatusCommand, 0xE4); }
  // Opening a phase uses the same register as the strobe values 0x80 and 0x7F of an exchange. It
  // drops a half-received frame, the accepted header and the staged pages, so a header has to
  // follow before pages are taken.
  void open_phase() { drive_->write(TaskFile::SectorCount, 1); }

  // One byte-pair exchange as the PC makes it: cylinder high, cylinder low,
  // 0x80, wait for bit 7, 0x7F, wait for it to drop, read the reply.
  ExchangeResult exchange(uint8_t first, uint8_t second, int poll_budget = 100000) {
    ExchangeResult r;
    drive_->write(TaskFile::CylinderHigh, first);
    drive_->write(TaskFile::CylinderLow, second);
    drive_->write(TaskFile::SectorCount, 0x80);
    // The clock moves on by one I/O before each read, 1000 ns at a time, so polls double as
    // microseconds and a delay inside the drive can run out. The read that sees bit 7 is counted
    // too, hence ack_reads + 1 polls. When the budget is spent the function returns with 0x80
    // still in the register and reply at -1, a value no masked reply can have.
    for (;;) {
      clock_.io();
      ++r.ack_polls;
      if (drive_->read(TaskFile::SectorNumber) & 0x80) break;
      if (r.ack_polls >= poll_budget) return r;
    }
    drive_->write(TaskFile::SectorCount, 0x7F);
    for (;;) {
      clock_.io();
      ++r.release_polls;
      if ((drive_->read(TaskFile::SectorNumber) & 0x80) == 0) break;
    }
    // The reply is fetched with a further read after bit 7 has dropped, which relies on the drive
    // leaving it in place between exchanges. The mask limits it to 0-127.
    r.reply = drive_->read(TaskFile::SectorNumber) & 0x7F;
    return r;
  }

  // The replies to each pair of a frame, up to the first reply that is not 0.
  std::vector<int> send(const std::vector<uint8_t>& f) {
    std::vector<int> replies;
    // The condition amounts to i < f.size(), so a frame of odd size gets its last byte sent with a
    // 0 beside it: 17 bytes make nine pairs. Stopping at the first reply other than 0 matters,
    // because the drive then expects byte 0 of a new frame; a missing acknowledgement, -1, stops
    // it as well.
    for (size_t i = 0; i + 1 < f.size() + 1; i += 2) {
      uint8_t second = i + 1 < f.size() ? f[i + 1] : 0;
      int reply = exchange(f[i], second).reply;
      replies.push_back(reply);
      if (reply != 0) break;
    }
    return replies;
  }
  // The reply that ended the frame (0 if every pair was answered 0).
  int send_last(const std::vector<uint8_t>& f) { return send(f).back(); }

  vpc::TalmeroDrive& device() { return *drive_; }
  const vpc::TalmeroLoader& loader() const { return drive_->loader(); }
  vpc::Clock& clock() { return clock_; }
  vpc::Pic& pic() { return pic_; }

 private:
  vpc::Clock clock_{vpc::ClockMode::Virtual, 1000};
  vpc::Pic pic_;
  std::unique_ptr<vpc::TalmeroDrive> drive_;
};

// Steps of 7 run through all 256 byte values before repeating, so neighbouring bytes differ and a
// shifted or swapped page shows. A start of 3 gives 3, 10, 17 and so on, wrapping at 256.
std::vector<uint8_t> bytes_counting(size_t n, uint8_t start) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

// ---- Waking ----------------------------------------------------------------------

TEST(LoaderWake, BeforeTheFirstE4TheDriveIsAPlainAtapiDeviceThatNeverAcknowledges) {
  Drive d;
  ExchangeResult r = d.exchange(0x56, 0x52, 1000);
  EXPECT_EQ(r.reply, -1);
  EXPECT_EQ(d.device().read(TaskFile::SectorNumber), 0x01);  // the reset's value, untouched
  EXPECT_FALSE(d.device().awake());
}

TEST(LoaderWake, TheFirstE4WakesTheLoaderAndEveryE4RaisesTheIrq) {
  Drive d;
  d.wake();
  EXPECT_TRUE(d.device().awake());
  EXPECT_EQ(d.pic().requests(1), 0x80);  // IRQ 15
  d.pic().acknowledge();
  d.pic().write(0xA0, 0x20);
  d.pic().write(0x20, 0x20);
  d.wake();
  EXPECT_EQ(d.pic().requests(1), 0x80);
  // Awake, it answers the handshake.
  d.open_phase();
  EXPECT_EQ(d.exchange(0x56, 0x52).reply, 0);
}

TEST(LoaderWake, ADeviceResetBringsBackThePlainFaceUntilTheNextE4) {
  Drive d;
  d.wake();
  // 0x08 is ATA's DEVICE RESET command. The loop further down reads the status until its busy bit,
  // bit 7, is clear, so that the next E4 does not fall into the reset.
  d.device().write(TaskFile::StatusCommand, 0x08);
  EXPECT_FALSE(d.device().awake());
  EXPECT_EQ(d.device().read(TaskFile::CylinderHigh), 0xEB);  // the packet signature again
  EXPECT_EQ(d.exchange(0x56, 0x52, 1000).reply, -1);
  while (d.device().read(TaskFile::StatusCommand) & 0x80) {
  }
  d.wake();
  d.open_phase();
  EXPECT_EQ(d.exchange(0x56, 0x52).reply, 0);
}

// ---- Handshake timing ------------------------------------------------------------

struct HandshakeCase {
  uint32_t ack_reads;
  uint32_t release_reads;
};

// The parameterised cases run under the name Reads/LoaderHandshake, while the plain tests below
// with the same suite name run as LoaderHandshake. A test filter has to cover both to get the
// whole group.
class LoaderHandshake : public ::testing::TestWithParam<HandshakeCase> {};

TEST_P(LoaderHandshake, BitSevenRisesAfterAckReadsAndDropsAfterReleaseReads) {
  vpc::DeviceConfig c = Drive::small_config();
  c.ack_reads = GetParam().ack_reads;
  c.release_reads = GetParam().release_reads;
  // Command 7 answers with digit 0 on its last pair. An all-zero record makes that reply 0 as
  // well, so the six pairs can share one expectation; the version's digits lie at 29-31 and do not
  // come into it.
  c.record = std::string(56, '0');
  c.version = "7.89";
  Drive d(c);
  d.wake();
  d.open_phase();
  std::vector<uint8_t> f = query(7);
  for (int pair = 0; pair < 6; ++pair) {
    ExchangeResult r = d.exchange(f[pair * 2], f[pair * 2 + 1]);
    // The count includes the read that succeeds: ack_reads = 200 means 200 reads without bit 7 and
    // the 201st with it.
    EXPECT_EQ(r.ack_polls, static_cast<int>(GetParam().ack_reads) + 1) << "pair " << pair;
    EXPECT_EQ(r.release_polls, static_cast<int>(GetParam().release_reads) + 1) << "pair " << pair;
    EXPECT_EQ(r.reply, 0) << "pair " << pair;  // digit 0 of an all-zero record, or continue
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, LoaderHandshake,
                         ::testing::Values(HandshakeCase{0, 0}, HandshakeCase{3, 0},
                                           HandshakeCase{0, 2}, HandshakeCase{200, 5}));

TEST(LoaderHandshake, TheReplySitsInBitsZeroToSixWhileBitSevenStillShows) {
  vpc::DeviceConfig c = Drive::small_config();
  c.release_reads = 1;
  c.record = "0000000000000000000000000000000000000000000000000000000A";
  Drive d(c);
  d.wake();
  d.open_phase();
  // Digit 0 is 0: use a record whose first digit shows. Command 7 then 55
  // command 8 frames reach digit 55, which is 0xA.
  d.send(query(7));
  // Command 7 has read digit 0 and these 54 frames read digits 1-54, leaving digit 55 for the
  // frame sent by hand. Some of the digits are not 0, but a digit is answered on a frame's last
  // pair, so send still delivers the frames whole.
  for (int i = 1; i < 55; ++i) d.send(query(8));
  std::vector<uint8_t> f = query(8);
  // Five pairs go through the normal exchange. The sixth is done register by register, since
  // exchange masks bit 7 out of the reply and would hide the one read in which both are visible.
  for (int pair = 0; pair < 5; ++pair) d.exchange(f[pair * 2], f[pair * 2 + 1]);
  d.device().write(TaskFile::CylinderHigh, f[10]);
  d.device().write(TaskFile::CylinderLow, f[11]);
  d.device().write(TaskFile::SectorCount, 0x80);
  EXPECT_EQ(d.device().read(TaskFile::SectorNumber) & 0x80, 0x80);
  d.device().write(TaskFile::SectorCount, 0x7F);
  EXPECT_EQ(d.device().read(TaskFile::SectorNumber), 0x8A);  // bit 7 still up, reply below
  EXPECT_EQ(d.device().read(TaskFile::SectorNumber), 0x0A);
  EXPECT_EQ(d.device().read(TaskFile::SectorNumber), 0x0A);
}

TEST(LoaderHandshake, AfterADataFramePageProgramTimePassesBeforeTheAcknowledgement) {
  vpc::DeviceConfig c = Drive::small_config();
  // The acknowledgement depends on the clock, not on a count of reads: at 1 us per poll the 50th
  // read is the first with 50 us gone by.
  c.page_program_us = 50;  // 50 polls of 1 us each
  Drive d(c);
  d.wake();
  d.open_phase();
  ASSERT_EQ(d.send_last(header()), 2);
  std::vector<uint8_t> f = page(0, {1, 2, 3, 4});
  std::vector<int> polls;
  // Four payload bytes make a 16-byte frame of eight pairs. A header must have been accepted
  // first, or the page would be refused and nothing programmed.
  for (size_t i = 0; i < f.size(); i += 2) polls.push_back(d.exchange(f[i], f[i + 1]).ack_polls);
  // Only the last pair of the data frame waits for the flash.
  EXPECT_EQ(polls, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 50}));
  // The header frame's end does not.
  d.open_phase();
  std::vector<uint8_t> h = header();
  for (size_t i = 0; i < h.size(); i += 2) EXPECT_EQ(d.exchange(h[i], h[i + 1]).ack_polls, 1);
}

// ---- Query frames ----------------------------------------------------------------

TEST(LoaderQuery, EachFramesLastPairReadsOutTheNextDigitOfTheRecord) {
  vpc::DeviceConfig c = Drive::small_config();
  // Both letter cases are mixed in on purpose: the digits come back as values, so case is lost.
  // Digits 29-31 are d, e and f here and are expected to give way to the configured version's 1, 0
  // and 5.
  c.record = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF01234567";
  c.version = "1.05";
  Drive d(c);
  d.wake();
  d.open_phase();
  std::string digits =
      "0123456789abcdef0123456789abc105"
      "0123456789abcdef01234567";
  std::string read_out;
  for (int i = 0; i < 56; ++i) {
    // Command 7 goes back to digit 0 and command 8 moves on to the next, so one 7 and 55 times 8
    // read the record once through. The digit comes with the sixth pair; the five before it are
    // answered 0.
    std::vector<int> replies = d.send(query(i == 0 ? 7 : 8));
    ASSERT_EQ(replies.size(), 6u);
    for (int pair = 0; pair < 5; ++pair) EXPECT_EQ(replies[pair], 0);
    read_out += "0123456789abcdef"[replies[5]];
  }
  EXPECT_EQ(read_out, digits);  // the version "1.05" took digits 29-31
  EXPECT_EQ(d.loader().resends(), 0u) << "a digit 1 is an answer, not a resend";
  // Command 7 starts the record again.
  EXPECT_EQ(d.send_last(query(8)), 0);  // past the end: round to digit 0
  // The round trip goes from digit 55 to 0, then 1, back to 0 by command 7 and to 1 again. With
  // the 56 frames of the loop these four make the 60 that the counter must show.
  EXPECT_EQ(d.send_last(query(8)), 1);
  EXPECT_EQ(d.send_last(query(7)), 0);
  EXPECT_EQ(d.send_last(query(8)), 1);
  EXPECT_EQ(d.loader().frames(), 60u);
}

TEST(LoaderQuery, WithoutARecordAllDigitsAreZeroButTheVersion) {
  vpc::DeviceConfig c = Drive::small_config();
  c.version = "2.3a";
  Drive d(c);
  d.wake();
  d.open_phase();
  std::string read_out;
  for (int i = 0; i < 56; ++i) read_out += "0123456789abcdef"[d.send_last(query(i == 0 ? 7 : 8))];
  EXPECT_EQ(read_out, std::string(29, '0') + "23a" + std::string(24, '0'));
}

// ---- Lengths and checksums --------------------------------------------------------

struct LengthCase {
  int length;
  const char* why;
};

class LoaderLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LoaderLength, ALengthNoFrameHasIsAnsweredResendAtOnce) {
  Drive d;
  d.wake();
  d.open_phase();
  // The frame really has 32 bytes and a checksum that matches its contents, so the false length
  // word is the one thing left to refuse. The reply must not wait for the end of a frame whose end
  // is unknown.
  std::vector<uint8_t> f = frame(0, 3, 0, std::vector<uint8_t>(20, 0x11), GetParam().length);
  std::vector<int> replies = d.send(f);
  // Bytes 8-9 arrive with the fifth pair: the answer comes right then.
  EXPECT_EQ(replies, (std::vector<int>{0, 0, 0, 0, 1})) << GetParam().why;
  // The next exchange starts a new frame: a header is taken whole.
  EXPECT_EQ(d.send(header()), (std::vector<int>{0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(d.loader().resends(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Refused, LoaderLength,
                         ::testing::Values(LengthCase{10, "below 12"}, LengthCase{0, "zero"},
                                           LengthCase{224, "above 222"},
                                           LengthCase{0xFFFE, "far above"}, LengthCase{33, "odd"}));

TEST(LoaderLength, FramesOf12And222BytesAreTaken) {
  Drive d;
  d.wake();
  d.open_phase();
  EXPECT_EQ(d.send(header()).size(), 6u);
  // 210 bytes of payload plus 12 give 222, the largest length taken, in 111 pairs. The refused
  // cases above sit next to the limits: 10 below 12, 224 above 222, and 33 within them but odd.
  std::vector<int> replies = d.send(page(0, std::vector<uint8_t>(210, 0x22)));
  EXPECT_EQ(replies.size(), 111u);
  EXPECT_EQ(replies.back(), 2);
}

TEST(LoaderChecksum, OneFlippedBitAnywhereIsAnsweredResend) {
  // One flipped bit changes the 16-bit sum by a power of two, which is never 0 modulo 65536, so
  // such damage cannot slip past the checksum. The chosen bytes cover the tag, the command, the
  // payload and the slot itself.
  std::vector<uint8_t> good = page(0x10, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02});
  for (size_t byte : {size_t{0}, size_t{3}, size_t{10}, size_t{15}, good.size() - 1}) {
    Drive d;
    d.wake();
    d.open_phase();
    ASSERT_EQ(d.send_last(header()), 2);
    std::vector<uint8_t> bad = good;
    bad[byte] ^= 0x10;
    // Together with the line above, the two 0x10 cancel and 0x04 remains: 3 becomes 7.
    if (byte == 3) bad[3] ^= 0x10 ^ 0x04;  // command 3 -> 7: a query frame, caught all the same
    EXPECT_EQ(d.send_last(bad), 1) << "byte " << byte;
    // Nothing of it was staged: the image sum is still 0.
    EXPECT_EQ(d.send_last(checksum_frame(0)), 8) << "byte " << byte;
  }
}

TEST(LoaderChecksum, ADamagedQueryFrameIsAnsweredResendAndKeepsTheDigitIndex) {
  vpc::DeviceConfig c = Drive::small_config();
  c.record = "1234" + std::string(52, '0');
  Drive d(c);
  d.wake();
  d.open_phase();
  // This 1 is the record's first digit, while the 1 after the damaged frame asks for a resend; the
  // values are the same. What tells them apart is the last query: it must give digit 1, a 2, where
  // an index moved on by the damaged frame would give 3.
  EXPECT_EQ(d.send_last(query(7)), 1);
  std::vector<uint8_t> bad = query(8);
  bad[5] = 1;
  EXPECT_EQ(d.send_last(bad), 1);
  EXPECT_EQ(d.send_last(query(8)), 2);
}

// ---- The programming checks in their order -----------------------------------------

struct Step {
  std::vector<uint8_t> frame;
  int reply;
};

struct ProgrammingCase {
  const char* name;
  std::vector<Step> steps;
  // GoogleTest uses PrintTo for a parameter's value in its messages, so a failure shows the case's
  // name instead of a dump of frame bytes.
  friend void PrintTo(const ProgrammingCase& c, std::ostream* os) { *os << c.name; }
};

// The checksum is made anew after the change, so the frame passes that test and gets as far as the
// tag check. Without this the reply would be 1 instead of 3.
std::vector<uint8_t> retagged(std::vector<uint8_t> f, uint8_t second) {
  f[1] = second;
  return with_checksum(f);
}

class LoaderProgramming : public ::testing::TestWithParam<ProgrammingCase> {};

TEST_P(LoaderProgramming, EachFrameGetsTheReplyOfTheFirstCheckItFails) {
  Drive d;
  d.wake();
  d.open_phase();
  int index = 0;
  // The steps of a case share one drive, so the earlier frames set up the state in which the later
  // ones are judged. No case gets as far as an accepted final frame, hence the check after the
  // loop.
  for (const Step& s : GetParam().steps) {
    EXPECT_EQ(d.send_last(s.frame), s.reply) << GetParam().name << ", frame " << index;
    ++index;
  }
  EXPECT_FALSE(d.loader().committed());
}

const std::vector<uint8_t> kPayload = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};

// Cases with two faults fix the order of the checks: a wrong tag on an unknown command gives 3,
// not 4, and a header with both a wrong kind and a wrong flash ID gives 3, not 6. At the flash
// end, 4092 + 6 = 4098 is refused with 5, while 4090 + 6 = 4096 just fits. Command 3 with kinds
// 1-3 is answered 2 but adds nothing, so the image sum there stays 0.
INSTANTIATE_TEST_SUITE_P(
    Checks, LoaderProgramming,
    ::testing::Values(
        ProgrammingCase{"tag", {{retagged(header(), 'X'), 3}}},
        ProgrammingCase{"tag before command", {{retagged(frame(0, 5, 0), 'X'), 3}}},
        ProgrammingCase{"unknown command", {{header(), 2}, {frame(0, 5, 0), 4}}},
        ProgrammingCase{"command 9", {{header(), 2}, {frame(0, 9, 0), 4}}},
        ProgrammingCase{"data before a header", {{page(0, kPayload), 4}}},
        ProgrammingCase{"checksum before a header", {{checksum_frame(0), 4}}},
        ProgrammingCase{"final before a header", {{final_frame(), 4}}},
        ProgrammingCase{"header of kind 0", {{frame(0, 1, 0x54410106), 3}}},
        ProgrammingCase{"kind before flash ID", {{frame(2, 1, 0x12340106), 3}}},
        ProgrammingCase{"flash ID", {{header(0x5442), 6}}},
        ProgrammingCase{"page past the flash end",
                        {{header(), 2}, {page(4096 - 4, kPayload), 5}, {page(4090, kPayload), 2}}},
        ProgrammingCase{"page far past the end", {{header(), 2}, {page(0xFFFFFFF0, kPayload), 5}}},
        ProgrammingCase{"unknown line kind", {{header(), 2}, {frame(4, 3, 0), 3}}},
        ProgrammingCase{"short checksum frame",
                        {{header(), 2}, {frame(2, 6, 0, std::vector<uint8_t>(8, 0)), 5}}},
        ProgrammingCase{"image sum differs",
                        {{header(), 2}, {page(0, kPayload), 2}, {checksum_frame(0), 7}}},
        ProgrammingCase{"lines 1-3 as data are ignored",
                        {{header(), 2},
                         {frame(1, 3, 0x54410106), 2},
                         {frame(2, 3, 0, std::vector<uint8_t>(12, 0)), 2},
                         {frame(3, 3, 0), 2},
                         {checksum_frame(0), 8}}}),
    testing_support::ParamName());

TEST(LoaderProgramming, AWholeImageIsStagedCheckedAndCommitted) {
  Drive d;
  d.wake();
  d.open_phase();
  std::vector<uint8_t> first = bytes_counting(128, 3);
  std::vector<uint8_t> second = bytes_counting(64, 200);
  ASSERT_EQ(d.send_last(header(0x5441, 0x0106)), 2);
  ASSERT_EQ(d.send_last(page(0x100, first)), 2);
  ASSERT_EQ(d.send_last(page(0x180, second)), 2);
  EXPECT_TRUE(std::all_of(d.loader().flash().begin(), d.loader().flash().end(), [](uint8_t b) {
    return b == 0xFF;
  })) << "nothing reaches the flash before the final frame";
  // The pages adjoin, 0x100-0x17F and 0x180-0x1BF, and the sum covers their payloads alone, not
  // the erased bytes around them.
  uint16_t sum = static_cast<uint16_t>(payload_sum(first) + payload_sum(second));
  ASSERT_EQ(d.send_last(checksum_frame(sum)), 8);
  ASSERT_EQ(d.send_last(final_frame()), 9);

  const std::vector<uint8_t>& flash = d.loader().flash();
  ASSERT_EQ(flash.size(), 4096u);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x100, flash.begin() + 0x180), first);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x180, flash.begin() + 0x1C0), second);
  EXPECT_EQ(flash[0xFF], 0xFF);
  EXPECT_EQ(flash[0x1C0], 0xFF);
  EXPECT_TRUE(d.loader().committed());

  vpc::DriveSummary s = d.device().summary();
  EXPECT_EQ(s.position, 2);
  EXPECT_EQ(s.version, "1.06");
  EXPECT_TRUE(s.committed);
  EXPECT_EQ(s.frames, 5u);
  EXPECT_EQ(s.resends, 0u);
}

TEST(LoaderPhase, OpeningAPhaseForgetsThePartialFrameAndTheStagedPages) {
  Drive d;
  d.wake();
  d.open_phase();
  ASSERT_EQ(d.send_last(header()), 2);
  ASSERT_EQ(d.send_last(page(0, kPayload)), 2);
  std::vector<uint8_t> h = header();
  // Two pairs leave four bytes of a header behind. If they survived the new phase, the following
  // frame would be read from the wrong byte on.
  d.exchange(h[0], h[1]);
  d.exchange(h[2], h[3]);
  d.open_phase();
  // A header is needed again, the partial one is gone, the image sum is 0.
  EXPECT_EQ(d.send_last(checksum_frame(0)), 4);
  EXPECT_EQ(d.send(header()).size(), 6u);
  EXPECT_EQ(d.send_last(checksum_frame(0)), 8);
  EXPECT_EQ(d.send_last(final_frame()), 9);
  // The final frame is accepted with nothing staged, so the flash stays erased; a page kept from
  // the earlier phase would have left 0x10 here.
  EXPECT_EQ(d.loader().flash()[0], 0xFF);
}

TEST(LoaderPhase, AHeaderSentAgainKeepsTheStagingAndTheImageSum) {
  Drive d;
  d.wake();
  d.open_phase();
  std::vector<uint8_t> a = bytes_counting(16, 1), b = bytes_counting(16, 99);
  ASSERT_EQ(d.send_last(header()), 2);
  ASSERT_EQ(d.send_last(page(0, a)), 2);
  // Page a sums to 0x91C8, so a claimed sum of 0 gets 7. That refusal must not discard the
  // staging, as the sum sent later covers a and b although a is not sent again.
  ASSERT_EQ(d.send_last(checksum_frame(0)), 7);
  ASSERT_EQ(d.send_last(header(0x5441, 0x0210)), 2);  // the PC starts again
  ASSERT_EQ(d.send_last(page(16, b)), 2);
  ASSERT_EQ(d.send_last(checksum_frame(payload_sum(a) + payload_sum(b))), 8);
  ASSERT_EQ(d.send_last(final_frame()), 9);
  EXPECT_EQ(std::vector<uint8_t>(d.loader().flash().begin(), d.loader().flash().begin() + 16), a);
  EXPECT_EQ(d.loader().record().version(), "2.10");  // the header taken last
}

// ---- Faults of the machine file ---------------------------------------------------------

TEST(LoaderFaults, AForcedReplyCutsTheFrameShortAndTheNextExchangeStartsANewOne) {
  vpc::DeviceConfig c = Drive::small_config();
  // Exchanges 1-6: the header. 7-9 of the page: a resend forced at the third pair.
  c.faults.replies = {{9, 1}};
  Drive d(c);
  d.wake();
  d.open_phase();
  ASSERT_EQ(d.send_last(header()), 2);
  std::vector<uint8_t> p = page(0, kPayload);
  EXPECT_EQ(d.send(p), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(d.send(p).back(), 2);  // resent from byte 0: taken whole
  // The sum of a single copy is accepted, so the cut-off attempt left nothing staged.
  EXPECT_EQ(d.send_last(checksum_frame(payload_sum(kPayload))), 8);
  EXPECT_EQ(d.loader().resends(), 1u);
}

TEST(LoaderFaults, AForcedReplyOnTheLastPairMeansTheFrameWasNotTaken) {
  vpc::DeviceConfig c = Drive::small_config();
  // The forced 2 looks to the PC like an accepted page, yet the page is not staged: its sum then
  // gets 7 and a sum of 0 gets 8.
  c.faults.replies = {{6 + 9, 2}};  // the page's last pair (9 pairs of 17 bytes... 18)
  Drive d(c);
  d.wake();
  d.open_phase();
  ASSERT_EQ(d.send_last(header()), 2);
  std::vector<uint8_t> p = page(0, bytes_counting(6, 5));  // 18 bytes, 9 pairs
  ASSERT_EQ(d.send(p).size(), 9u);
  EXPECT_EQ(d.send_last(checksum_frame(payload_sum(bytes_counting(6, 5)))), 7);
  EXPECT_EQ(d.send_last(checksum_frame(0)), 8);
}

TEST(LoaderFaults, AfterStopAfterExchangesItNeverAcknowledgesAgain) {
  vpc::DeviceConfig c = Drive::small_config();
  // The header uses six exchanges and the next two are still answered; the ninth is the first
  // without an acknowledgement.
  c.faults.stop_after_exchanges = 8;
  Drive d(c);
  d.wake();
  d.open_phase();
  ASSERT_EQ(d.send_last(header()), 2);
  EXPECT_EQ(d.exchange(0x56, 0x52).reply, 0);
  EXPECT_EQ(d.exchange(0x00, 0x03).reply, 0);
  EXPECT_EQ(d.exchange(0x00, 0x00, 5000).reply, -1);
  // The exchange above gave up with 0x80 still written, so the release is done by hand. Neither it
  // nor a newly opened phase brings the drive back.
  d.device().write(TaskFile::SectorCount, 0x7F);
  d.open_phase();
  EXPECT_EQ(d.exchange(0x56, 0x52, 5000).reply, -1);
}

TEST(LoaderFaults, DamageFlipsOneBitOfAFrameAtTheChosenRateAndRepeatsWithTheSeed) {
  auto run = [](uint64_t seed, double rate) {
    vpc::DeviceConfig c = Drive::small_config();
    // With the version set to 5.55 as well, digits 29-31 are also 5. An intact query thus answers
    // 5 wherever the digit index stands, and damaged frames, which do not move it, cannot blur the
    // count.
    c.record = std::string(56, '5');
    c.version = "5.55";
    c.faults.seed = seed;
    c.faults.frame_error_rate = rate;
    Drive d(c);
    d.wake();
    d.open_phase();
    std::string replies;
    for (int i = 0; i < 400; ++i) replies += static_cast<char>('0' + d.send_last(query(8)));
    return replies;
  };
  std::string a = run(7, 0.25);
  EXPECT_EQ(a, run(7, 0.25));
  EXPECT_NE(a, run(8, 0.25));
  // A damaged frame is refused (1), an intact one answered (5); nothing else.
  size_t damaged = std::count(a.begin(), a.end(), '1');
  EXPECT_EQ(damaged + std::count(a.begin(), a.end(), '5'), a.size());
  // 400 frames at a rate of 0.25 give 100 expected, with a standard deviation of about 8.7, so the
  // limits lie more than four deviations away. The fixed seed makes the count the same on each
  // run.
  EXPECT_GT(damaged, 60u);
  EXPECT_LT(damaged, 140u);
  EXPECT_EQ(run(1, 0.0), std::string(400, '5'));
  EXPECT_EQ(run(1, 1.0), std::string(400, '1'));
}

TEST(LoaderFaults, ThroughADamagingCableResendsStillBringTheWholeImage) {
  vpc::DeviceConfig c = Drive::small_config();
  c.faults.frame_error_rate = 0.3;
  c.faults.seed = 42;
  Drive d(c);
  d.wake();
  d.open_phase();
  auto until_taken = [&](const std::vector<uint8_t>& f) {
    for (int tries = 0; tries < 100; ++tries) {
      int r = d.send_last(f);
      // 1 asks for a resend and 0 means the frame ended without a verdict; both lead to another
      // try. Other replies go back to the caller, and -1 after 100 tries makes its assertion fail.
      if (r != 1 && r != 0) return r;
    }
    return -1;
  };
  std::vector<uint8_t> image = bytes_counting(1024, 11);
  uint16_t sum = 0;
  ASSERT_EQ(until_taken(header()), 2);
  for (uint32_t off = 0; off < image.size(); off += 128) {
    std::vector<uint8_t> chunk(image.begin() + off, image.begin() + off + 128);
    // The sum grows once per page, outside the retries, just as the drive must stage a page once
    // however often it was sent.
    sum = static_cast<uint16_t>(sum + payload_sum(chunk));
    ASSERT_EQ(until_taken(page(off, chunk)), 2);
  }
  ASSERT_EQ(until_taken(checksum_frame(sum)), 8);
  ASSERT_EQ(until_taken(final_frame()), 9);
  EXPECT_EQ(std::vector<uint8_t>(d.loader().flash().begin(), d.loader().flash().begin() + 1024),
            image);
  EXPECT_GT(d.loader().resends(), 0u);
}

// ---- Persistence --------------------------------------------------------------------------

TEST(LoaderStore, ACommitWritesFlashAndRecordAndTheNextPowerOnReadsThem) {
  TempDir state;
  // Position 2 is what makes the file names below drive-2. The inner block ends the first drive
  // before its files are read, so the second Drive stands for a new power-on.
  vpc::DeviceConfig c = Drive::small_config();
  std::vector<uint8_t> data = bytes_counting(32, 9);
  {
    Drive d(c, state.str());
    d.wake();
    d.open_phase();
    ASSERT_EQ(d.send_last(header(0x5441, 0x0106)), 2);
    ASSERT_EQ(d.send_last(page(8, data)), 2);
    ASSERT_EQ(d.send_last(checksum_frame(payload_sum(data))), 8);
    // An accepted checksum is not yet a commit: the file must appear with the final frame and not
    // before.
    EXPECT_FALSE(std::filesystem::exists(state.path() / "drive-2.flash"));
    ASSERT_EQ(d.send_last(final_frame()), 9);
  }
  std::string flash = state.read("drive-2.flash");
  ASSERT_EQ(flash.size(), 4096u);
  EXPECT_EQ(static_cast<uint8_t>(flash[7]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(flash[8]), data[0]);
  // The comparison is exact, down to the spacing and the newline. No record was configured, so the
  // digits are zeros apart from 1, 0 and 6 at 29-31, which come from the header's version 0x0106.
  EXPECT_EQ(state.read("drive-2.json"),
            "{\"record\": \"" + std::string(29, '0') + "106" + std::string(24, '0') + "\"}\n");

  Drive again(c, state.str());
  EXPECT_EQ(again.loader().record().version(), "1.06");  // not the configured 1.05
  EXPECT_EQ(
      std::vector<uint8_t>(again.loader().flash().begin() + 8, again.loader().flash().begin() + 40),
      data);
  // The stored flash and record survive, but committed() speaks of the present run alone.
  EXPECT_FALSE(again.loader().committed());
}

TEST(LoaderStore, MissingFilesAreTheConfiguredRecordAndErasedFlash) {
  TempDir state;
  vpc::DeviceConfig c = Drive::small_config();
  c.version = "3.21";
  // Just the flash file is written, so the record has to fall back to the configuration on its
  // own. The drive further down gets a directory that does not exist and must start with both
  // defaults.
  state.write("drive-2.flash", std::string("\x01\x02\x03") + std::string(4096 - 3, '\xFF'));
  Drive d(c, state.str());
  EXPECT_EQ(d.loader().record().version(), "3.21");
  ASSERT_EQ(d.loader().flash().size(), 4096u);
  EXPECT_EQ(d.loader().flash()[2], 0x03);
  EXPECT_EQ(d.loader().flash()[3], 0xFF);

  Drive other(c, (state.path() / "nothing-here").string());
  EXPECT_EQ(other.loader().flash()[0], 0xFF);
  EXPECT_EQ(other.loader().record().version(), "3.21");
}

TEST(LoaderStore, ABrokenRecordFileIsRefusedAtPowerOnNotReplaced) {
  TempDir state;
  state.write("drive-2.json", "{\"record\": \"12\"}");
  EXPECT_THROW(Drive(Drive::small_config(), state.str()), vpc::StateError);
  // The file must still hold its old text, so that a faulty record is left for the user to look at
  // and not overwritten with a default.
  EXPECT_EQ(state.read("drive-2.json"), "{\"record\": \"12\"}");
}

TEST(LoaderStore, RecordFilesAreReadWithAnySpacingAndEitherCase) {
  std::string digits = "00112233445566778899aabbccddeeff00112233445566778899AABB";
  auto r = vpc::parse_record_json("{\n  \"record\" :\t\"" + digits + "\"\n}");
  ASSERT_TRUE(r.has_value());
  // Digits are counted from 0: index 10 is the first 5 and index 21 the second a.
  EXPECT_EQ(r->digit(10), 5);
  EXPECT_EQ(r->digit(21), 0xA);
  EXPECT_EQ(vpc::parse_record_json(vpc::record_json(*r)), r);
  EXPECT_FALSE(vpc::parse_record_json("{\"record\": \"" + digits.substr(1) + "\"}"));
  EXPECT_FALSE(vpc::parse_record_json("{\"version\": \"1.05\"}"));
  // Dropping one digit and adding g keeps the length at 56, so here the character itself is what
  // must be refused; the check two lines up covers the length of 55.
  EXPECT_FALSE(vpc::parse_record_json("{\"record\": \"" + digits.substr(1) + "g\"}"));
}

}  // namespace
