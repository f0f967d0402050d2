// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/soak/soak_case.h"

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "common/firmware_layout.h"

namespace soak {
namespace {

// mt19937_64's raw output is the same on every standard library; the
// distributions are not, so the draws are made here.
class Dice {
 public:
  explicit Dice(uint64_t seed) : engine_(seed) {}
  uint64_t next() { return engine_(); }
  uint64_t below(uint64_t n) { return engine_() % n; }
  uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
  bool one_in(uint64_t n) { return below(n) == 0; }

 private:
  std::mt19937_64 engine_;
};

std::vector<uint8_t> pattern(size_t bytes, uint64_t seed) {
  std::vector<uint8_t> out(bytes);
  uint64_t x = seed | 1;
  for (uint8_t& b : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

constexpr size_t kPageSizes[] = {64, 96, 128, 136};
constexpr double kDamageRates[] = {0.02, 0.05, 0.1, 0.25};
constexpr uint32_t kMaxHandshakeReads = 24;
constexpr uint32_t kMaxPageProgramUs = 400;  // a few dozen pages stay well inside kLateKeyMs
// From this many not-acknowledged polls per exchange the version query
// reaches kNotDrivePolls before its 336th exchange.
constexpr uint32_t kSlowAckReads = 196;
constexpr uint64_t kQueryPairs = 6;  // exchanges of one query frame

// Forced replies, at most one per exchange.
using Replies = std::map<uint64_t, uint8_t>;

bool force(Replies& replies, uint64_t exchange, uint8_t reply) {
  return replies.emplace(exchange, reply).second;
}

// An end that a fault decides at an exchange; the earliest one wins.
struct Decision {
  uint64_t exchange;
  ExpectedEnd end;
};

ExpectedEnd clean_end() {
  ExpectedEnd e;
  e.status = 0;
  e.flash = FlashEnd::Image;
  e.committed = true;
  e.why = "every fault recovered: the whole image";
  return e;
}

ExpectedEnd end_of(int status, FlashEnd flash, bool committed, std::string why) {
  ExpectedEnd e;
  e.status = status;
  e.flash = flash;
  e.committed = committed;
  e.why = std::move(why);
  return e;
}

std::string at(uint64_t exchange) {
  return " at exchange " + std::to_string(exchange);
}

// Damaged frames, slow handshakes and forced replies whose effect does not
// depend on the frame they hit: a resend (1) always realigns both sides, 3-6
// end the run, 9 ends it as done with nothing committed, and the version
// query's replies are only stored. Damage and resends only add exchanges,
// so an exchange of the fault-free run is always reached.
void draw_noise(Dice& dice, SoakCase& c, Replies& replies, uint64_t first, uint64_t last) {
  vpc::DeviceConfig& d = c.drive;
  d.faults.frame_error_rate = kDamageRates[dice.below(std::size(kDamageRates))];
  std::vector<Decision> decisions;

  if (dice.one_in(8)) {
    d.ack_reads = static_cast<uint32_t>(dice.between(kSlowAckReads, kSlowAckReads + 63));
    uint64_t poll_out = (kNotDrivePolls + d.ack_reads - 1) / d.ack_reads;
    decisions.push_back({poll_out, end_of(4, FlashEnd::Unchanged, false,
                                          "handshake too slow for the version query: " +
                                              std::to_string(d.ack_reads) + " polls an exchange")});
  }
  for (uint64_t n = dice.below(3); n > 0; --n) force(replies, dice.between(first, last), 1);

  bool stopped = false;
  for (uint64_t n = dice.below(3); n > 0; --n) {
    switch (dice.below(4)) {
      case 0: {
        uint64_t x = dice.between(first, last);
        uint8_t reply = static_cast<uint8_t>(dice.between(3, 6));
        if (force(replies, x, reply)) {
          decisions.push_back({x, end_of(5, FlashEnd::Unchanged, false,
                                         "fatal reply " + std::to_string(reply) + at(x))});
          decisions.back().end.fatal_reply = reply;
        }
        break;
      }
      case 1: {
        uint64_t x = dice.between(first, last);
        if (force(replies, x, 9))
          decisions.push_back(
              {x, end_of(0, FlashEnd::Unchanged, false, "early reply 9" + at(x) + ": done")});
        break;
      }
      default: {
        if (stopped) break;
        stopped = true;
        // The first exchange never acknowledged, in the query or in programming.
        bool in_query = dice.one_in(2);
        uint64_t x = in_query ? dice.between(2, kQueryExchanges) : dice.between(first, last);
        d.faults.stop_after_exchanges = x - 1;
        ExpectedEnd e = in_query ? end_of(4, FlashEnd::Unchanged, false,
                                          "loader dead from query exchange " + std::to_string(x))
                                 : end_of(3, FlashEnd::Unchanged, false,
                                          "loader dead" + at(x) + ", then the key");
        e.stop_exchange = x;
        // A forced reply at the dead exchange is never given.
        decisions.push_back({x, e});
        break;
      }
    }
  }
  // The stop sorts first at an equal exchange: its reply is never given.
  std::stable_sort(decisions.begin(), decisions.end(), [](const Decision& a, const Decision& b) {
    return a.exchange < b.exchange ||
           (a.exchange == b.exchange && a.end.stop_exchange != 0 && b.end.stop_exchange == 0);
  });
  c.expected = decisions.empty() ? clean_end() : decisions.front().end;
}

// A forced reply on a chosen frame and byte pair of the fault-free run. The
// reply table says what each does there; the combinations left out are
// those that leave a page of the image unsent for ever (7, 2 or an unknown
// reply that skips a page: the image checksum then never matches and the
// loop restarts without end) and those that throw the two sides out of step
// inside a frame (0 on a last pair, an unknown reply on a later pair).
struct MomentRule {
  const char* name;
  bool (*fits)(const FrameSpan& f, int pair);
  ExpectedEnd (*end)(const FrameSpan& f);
};

bool anywhere(const FrameSpan&, int) {
  return true;
}
bool not_last_pair(const FrameSpan& f, int pair) {
  return pair < f.pairs;
}
bool not_a_page(const FrameSpan& f, int) {
  return f.kind != FrameKind::Page;
}
bool first_pair_not_a_page(const FrameSpan& f, int pair) {
  return pair == 1 && f.kind != FrameKind::Page;
}

ExpectedEnd whole_image(const FrameSpan&) {
  return clean_end();
}

const MomentRule kMomentRules[] = {
    {"fatal", anywhere,
     [](const FrameSpan&) { return end_of(5, FlashEnd::Unchanged, false, "the run ends"); }},
    {"done", anywhere,
     [](const FrameSpan&) {
       return end_of(0, FlashEnd::Unchanged, false, "done before the final frame was taken");
     }},
    {"resend", anywhere, whole_image},
    {"lost continue", not_last_pair, whole_image},
    {"restart", not_a_page, whole_image},
    {"next page", not_a_page,
     [](const FrameSpan& f) {
       // Without a header taken the first data frame is refused.
       return f.kind == FrameKind::Header
                  ? end_of(5, FlashEnd::Unchanged, false, "data before any header: reply 4")
                  : clean_end();
     }},
    {"send final", anywhere,
     [](const FrameSpan& f) {
       switch (f.kind) {
         case FrameKind::Header:
           return end_of(5, FlashEnd::Unchanged, false, "final before any header: reply 4");
         case FrameKind::Line:
           return end_of(0, FlashEnd::Unchanged, true, "final frame commits no page");
         case FrameKind::Page: {
           ExpectedEnd e = end_of(0, FlashEnd::FirstPages, true,
                                  "final frame commits the pages before this one");
           e.pages_kept = f.number - 1;
           return e;
         }
         default:
           return clean_end();
       }
     }},
    {"unknown", first_pair_not_a_page, whole_image},
};

uint8_t moment_reply(Dice& dice, const std::string& rule) {
  if (rule == "fatal") return static_cast<uint8_t>(dice.between(3, 6));
  if (rule == "done") return 9;
  if (rule == "resend") return 1;
  if (rule == "lost continue") return 0;
  if (rule == "restart") return 7;
  if (rule == "next page") return 2;
  if (rule == "send final") return 8;
  return static_cast<uint8_t>(dice.between(10, 127));
}

void draw_moment(Dice& dice, SoakCase& c, Replies& replies, const std::vector<FrameSpan>& frames,
                 uint64_t last) {
  // In turn, so that a short list of seeds meets every rule.
  const MomentRule& rule = kMomentRules[(c.seed / 2) % std::size(kMomentRules)];
  const FrameSpan* frame = nullptr;
  int pair = 0;
  do {
    frame = &frames[dice.below(frames.size())];
    pair = static_cast<int>(dice.between(1, static_cast<uint64_t>(frame->pairs)));
  } while (!rule.fits(*frame, pair));
  uint64_t x = frame->first_exchange + static_cast<uint64_t>(pair) - 1;
  uint8_t reply = moment_reply(dice, rule.name);
  replies[x] = reply;  // the query's replies all lie before it
  c.expected = rule.end(*frame);
  if (c.expected.status == 5) c.expected.fatal_reply = reply >= 3 && reply <= 6 ? reply : 4;
  c.expected.why = "reply " + std::to_string(reply) + " (" + rule.name + ")" + at(x) + ", " +
                   frame_name(*frame) + " pair " + std::to_string(pair) + ": " + c.expected.why;
  // Resends after it only add exchanges, whatever it set going.
  for (uint64_t n = dice.below(3); n > 0; --n) force(replies, dice.between(x + 1, last + 40), 1);
}

}  // namespace

std::vector<FrameSpan> programming_frames(const std::vector<std::string>& lines) {
  std::vector<FrameSpan> frames;
  uint64_t next = kQueryExchanges + 1;
  auto add = [&](FrameKind kind, int page, const std::string& line) {
    int pairs = static_cast<int>(line.size() / 4);  // two hex digits a byte, two bytes a pair
    frames.push_back({kind, page, next, pairs});
    next += static_cast<uint64_t>(pairs);
  };
  add(FrameKind::Header, 0, lines[0]);
  for (size_t i = 0; i < lines.size(); ++i)
    add(i < 3 ? FrameKind::Line : FrameKind::Page,
        i < 3 ? static_cast<int>(i) + 1 : static_cast<int>(i) - 2, lines[i]);
  add(FrameKind::Checksum, 0, lines[1]);
  add(FrameKind::Final, 0, lines[2]);
  return frames;
}

std::string frame_name(const FrameSpan& f) {
  switch (f.kind) {
    case FrameKind::Header:
      return "header frame";
    case FrameKind::Line:
      return "data frame of line " + std::to_string(f.number);
    case FrameKind::Page:
      return "page " + std::to_string(f.number);
    case FrameKind::Checksum:
      return "checksum frame";
    default:
      return "final frame";
  }
}

std::string SoakCase::file_text() const {
  std::string text;
  for (const std::string& line : lines) text += line + (crlf ? "\r\n" : "\n");
  return text;
}

std::vector<uint8_t> SoakCase::expected_flash() const {
  std::vector<uint8_t> flash = flash_before;
  std::vector<uint8_t> padded = image;
  if (padded.size() % 2 != 0) padded.push_back(0xFF);  // as pack pads an odd image
  size_t bytes = 0;
  if (expected.flash == FlashEnd::Image) bytes = padded.size();
  if (expected.flash == FlashEnd::FirstPages)
    bytes = static_cast<size_t>(expected.pages_kept) * page_bytes;
  std::copy_n(padded.begin(), bytes, flash.begin());
  return flash;
}

std::string SoakCase::describe() const {
  std::ostringstream out;
  out << "seed " << seed << " (" << kind << "): image of " << image.size() << " bytes, pages of "
      << page_bytes << " bytes, " << (crlf ? "CR LF" : "LF") << " lines, "
      << programming_frames(lines).size() << " programming frames\n"
      << "expected: status " << expected.status << ", flash "
      << (expected.flash == FlashEnd::Image ? "= the image"
          : expected.flash == FlashEnd::Unchanged
              ? "unchanged"
              : "= the first " + std::to_string(expected.pages_kept) + " pages")
      << (expected.committed ? ", committed" : ", nothing committed") << "\n  because "
      << expected.why << "\n"
      << "keys \"2 y x@" << kLateKeyMs << "\", timeout " << kTimeoutMs << " ms\n"
      << "machine file:\n"
      << machine_file();
  return out.str();
}

std::string SoakCase::machine_file() const {
  const vpc::DeviceFaults& f = drive.faults;
  std::ostringstream out;
  out.precision(17);
  out << "[[device]]\nposition = 0\nkind = \"ata\"\n\n"
      << "[[device]]\nposition = " << drive.position << "\nkind = \"talmero\"\nversion = \""
      << drive.version << "\"\nflash_size = " << drive.flash_size
      << "\nack_reads = " << drive.ack_reads << "\nrelease_reads = " << drive.release_reads
      << "\npage_program_us = " << drive.page_program_us << "\n\n[device.faults]\nseed = " << f.seed
      << "\nframe_error_rate = " << f.frame_error_rate
      << "\nstop_after_exchanges = " << f.stop_after_exchanges << "\nreplies = [";
  for (size_t i = 0; i < f.replies.size(); ++i)
    out << (i ? ", " : "") << "{ exchange = " << f.replies[i].exchange
        << ", reply = " << int{f.replies[i].reply} << " }";
  out << "]\n";
  return out.str();
}

SoakCase make_case(uint64_t seed) {
  Dice dice(seed);
  SoakCase c;
  c.seed = seed;
  c.image = pattern(static_cast<size_t>(dice.between(2048, 6144)), dice.next());
  c.flash_before = pattern(kFlashBytes, dice.next());
  c.page_bytes = kPageSizes[dice.below(std::size(kPageSizes))];
  c.crlf = dice.one_in(2);
  mkvrd::PackOptions options;
  options.page_bytes = c.page_bytes;
  c.lines = mkvrd::pack_lines(c.image, options);

  c.drive = *vpc::MachineConfig::default_machine().device_at(kDrivePosition);
  c.drive.flash_size = kFlashBytes;
  c.drive.ack_reads = static_cast<uint32_t>(dice.below(kMaxHandshakeReads + 1));
  c.drive.release_reads = static_cast<uint32_t>(dice.below(kMaxHandshakeReads + 1));
  c.drive.page_program_us = static_cast<uint32_t>(dice.below(kMaxPageProgramUs + 1));
  c.drive.faults.seed = dice.below(1u << 31);

  // The version query's replies are stored as digits and change nothing else:
  // the programming phase's opening write makes the loader forget its frame.
  // Inside a query frame they throw the loader out of step for a few frames;
  // on a frame's last pair they do not.
  bool noise = seed % 2 == 0;
  Replies replies;
  for (uint64_t n = dice.below(5); n > 0; --n) {
    uint64_t x = noise ? dice.between(1, kQueryExchanges) : kQueryPairs * dice.between(1, 56);
    force(replies, x, static_cast<uint8_t>(dice.below(128)));
  }

  std::vector<FrameSpan> frames = programming_frames(c.lines);
  uint64_t first = frames.front().first_exchange;
  uint64_t last = frames.back().first_exchange + static_cast<uint64_t>(frames.back().pairs) - 1;
  if (noise) {
    c.kind = "noise";
    draw_noise(dice, c, replies, first, last);
  } else {
    c.kind = "moment";
    draw_moment(dice, c, replies, frames, last);
    c.expected.in_step = true;
  }
  for (const auto& [exchange, reply] : replies) c.drive.faults.replies.push_back({exchange, reply});
  return c;
}

}  // namespace soak
