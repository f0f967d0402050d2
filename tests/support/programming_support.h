// SPDX-License-Identifier: GPL-2.0-or-later
// Shared by the exchange, query, programming and end-to-end tests: the
// byte-pair exchanges read back from a port trace, the frames the PC sent,
// the frames a firmware line should become, and firmware files packed by
// mkvrd.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/view/run.h"
#include "tests/support/test_support.h"
#include "vpc/config/key_script.h"
#include "vpc/screen_dump.h"

namespace protocol_support {

// The default machine's TALMERO drive: position 2, the secondary channel.
inline constexpr uint16_t kBase = 0x170;

struct Exchange {
  uint8_t first = 0;   // to cylinder high
  uint8_t second = 0;  // to cylinder low
  int ack_polls = 0;
  int release_polls = 0;  // reads after 0x7F before the reply read
  int reply = -1;         // bits 0-6 of the last read; -1: the exchange never got there
  int accesses = 0;       // port reads and writes from cylinder high to the reply
};

struct Exchanges {
  std::vector<Exchange> list;
  std::vector<size_t> phase_starts;  // index of the next exchange at each write of 1
};

// Reads a trace: "out base+5", "out base+4", "out base+2 80", reads of
// base+3 until "out base+2 7F", reads of base+3 after it (the last is the reply).
inline Exchanges read_exchanges(const std::string& trace, uint16_t base = kBase) {
  Exchanges out;
  auto port = [&](int offset) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", base + offset);
    return std::string(text);
  };
  const std::string high = port(5), low = port(4), count = port(2), number = port(3);
  enum { Idle, Pair, Acking, Releasing } state = Idle;
  Exchange current;
  auto finish = [&] {
    if (state != Idle) out.list.push_back(current);
    state = Idle;
  };
  std::istringstream in(trace);
  std::string kind, where, value;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    kind.clear(), where.clear(), value.clear();
    words >> kind >> where >> value;
    if (kind != "in" && kind != "out") continue;
    int v = value.empty() ? 0 : std::stoi(value, nullptr, 16);
    if (kind == "out" && where == high) {
      finish();
      current = Exchange{};
      current.first = static_cast<uint8_t>(v);
      state = Pair;
    } else if (kind == "out" && where == count && v == 1) {
      finish();
      out.phase_starts.push_back(out.list.size());
      continue;
    } else if (state == Idle) {
      continue;
    } else if (kind == "out" && where == low) {
      current.second = static_cast<uint8_t>(v);
    } else if (kind == "out" && where == count && v == 0x80) {
      state = Acking;
    } else if (kind == "out" && where == count && v == 0x7F) {
      state = Releasing;
    } else if (kind == "in" && where == number && state == Acking) {
      ++current.ack_polls;
    } else if (kind == "in" && where == number && state == Releasing) {
      if (current.reply >= 0) ++current.release_polls;
      current.reply = v & 0x7F;
    } else {
      finish();  // another port: the exchange is over
      continue;
    }
    ++current.accesses;
  }
  finish();
  return out;
}

// The frames of the programming phase as the PC sent them: a frame starts
// again from byte 0 after replies 1, 2, 7 and 8, and after a reply from 10
// up to its first pair (states 3, 2, 1 and 8 act again); after a reply from
// 10 up to a later pair the next pair of the same frame follows.
inline std::vector<std::vector<uint8_t>> frames_sent(const std::vector<Exchange>& list,
                                                     size_t from) {
  std::vector<std::vector<uint8_t>> frames;
  bool start = true;
  for (size_t i = from; i < list.size(); ++i) {
    if (start) frames.emplace_back();
    frames.back().push_back(list[i].first);
    frames.back().push_back(list[i].second);
    int r = list[i].reply;
    bool first_pair = frames.back().size() == 2;
    start = r == 1 || r == 2 || r == 7 || r == 8 || (r >= 10 && first_pair);
  }
  return frames;
}

inline std::vector<uint8_t> hex_bytes(const std::string& digits) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline uint16_t word_sum(const std::vector<uint8_t>& b, size_t first, size_t end) {
  uint16_t sum = 0;
  for (size_t i = first; i < end; ++i)
    sum = static_cast<uint16_t>(sum + ((i - first) % 2 == 0 ? b[i] << 8 : b[i]));
  return sum;
}

// A firmware line (hex digits, no line end) as the frame the drive should
// get: the command in the low half of byte 3, for the checksum frame the
// image checksum in bytes 18-19, the word sum of everything before the slot
// (the file's slot is 0000) in the last two bytes.
inline std::vector<uint8_t> expected_frame(const std::string& line, int command,
                                           int image_sum = -1) {
  std::vector<uint8_t> f = hex_bytes(line);
  f[3] = static_cast<uint8_t>((f[3] & 0xF0) | command);
  if (image_sum >= 0) {
    f[18] = static_cast<uint8_t>(image_sum >> 8);
    f[19] = static_cast<uint8_t>(image_sum);
  }
  uint16_t sum = word_sum(f, 0, f.size());
  f[f.size() - 2] = static_cast<uint8_t>(sum >> 8);
  f[f.size() - 1] = static_cast<uint8_t>(sum);
  return f;
}

inline std::vector<std::string> file_lines(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The image checksum of a file: the payload sums of the lines after the third.
inline uint16_t image_checksum(const std::vector<std::string>& lines) {
  uint16_t sum = 0;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::vector<uint8_t> b = hex_bytes(lines[i]);
    sum = static_cast<uint16_t>(sum + word_sum(b, 10, b.size()));
  }
  return sum;
}

// Every frame a drive that accepts everything gets: header, each line as
// data, the checksum frame, the final frame.
inline std::vector<std::vector<uint8_t>> expected_frames(const std::vector<std::string>& lines) {
  std::vector<std::vector<uint8_t>> frames = {expected_frame(lines[0], 1)};
  for (const std::string& l : lines) frames.push_back(expected_frame(l, 3));
  frames.push_back(expected_frame(lines[1], 6, image_checksum(lines)));
  frames.push_back(expected_frame(lines[2], 2));
  return frames;
}

inline std::vector<uint8_t> test_image(size_t bytes, uint8_t seed = 1) {
  std::vector<uint8_t> image(bytes);
  uint32_t x = seed;
  for (uint8_t& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

// mkvrd pack of an image into dir/<word>.vrd; returns the file's text.
inline std::string pack(const testing_support::TempDir& dir, const std::vector<uint8_t>& image,
                        const std::string& word = "v106", const std::string& version = "1.06",
                        int page = 128) {
  if (image.empty()) {
    // mkvrd refuses an image with no page: the three special lines alone,
    // as it once wrote them.
    std::string file = "565201005441" + std::string("0") + version[0] + version.substr(2, 2) +
                       "000C0000\n565202000000000000180000000000000000000000000000\n"
                       "5652030000000000000C0000\n";
    dir.write(word + ".vrd", file);
    return file;
  }
  dir.write("image.bin", std::string(image.begin(), image.end()));
  std::string command = std::string(VULM_BINARY_DIR) + "/mkvrd pack '" + dir.str() +
                        "/image.bin' -o '" + dir.str() + "/" + word + ".vrd' --version " + version +
                        " --flash-id 0x5441 --page " + std::to_string(page) + " > /dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return dir.read(word + ".vrd");
}

// Exchanges of each frame line (n bytes, n / 2 pairs).
inline uint64_t pairs_of(const std::string& line) {
  return line.size() / 4;
}

// The exchanges of one frame, counted from 1 since power-on.
struct FrameSpan {
  uint64_t first = 0;
  uint64_t pairs = 0;
  uint64_t pair(uint64_t n) const { return first + n - 1; }  // n from 1
  uint64_t last() const { return first + pairs - 1; }
};

// Where each frame of a flash falls when the drive takes every frame whole
// and asks for the next: the version query's 56 frames of 6 pairs first,
// then the header frame (the file's line 1), every line of the file as a
// data frame, the checksum frame (line 2) and the final frame (line 3).
class FlashExchanges {
 public:
  static constexpr uint64_t kQueryExchanges = 56 * 6;

  explicit FlashExchanges(const std::vector<std::string>& lines) {
    uint64_t next = kQueryExchanges + 1;
    auto add = [&](const std::string& line) {
      spans_.push_back({next, pairs_of(line)});
      next += pairs_of(line);
    };
    add(lines[0]);
    for (const std::string& line : lines) add(line);
    add(lines[1]);
    add(lines[2]);
  }
  const FrameSpan& header() const { return spans_.front(); }
  const FrameSpan& line(size_t n) const { return spans_.at(n); }  // the file's line n, from 1
  const FrameSpan& checksum() const { return spans_[spans_.size() - 2]; }
  const FrameSpan& final_frame() const { return spans_.back(); }

 private:
  std::vector<FrameSpan> spans_;
};

// A run like testing_support::run() that also keeps the screen each time the
// program waits for a key, before the key is taken.
class SnapshotFrontEnd : public vpc::FrontEnd {
 public:
  void waiting_for_key(vpc::Machine& m) override {
    screens.push_back(testing_support::screen_dump(m));
  }
  std::vector<std::string> screens;
};

struct SnapshotRun {
  std::unique_ptr<vpc::Machine> machine;
  host::RunOutcome outcome;
  std::vector<std::string> screens;
};

inline SnapshotRun run_with_snapshots(const testing_support::Scenario& s) {
  SnapshotRun r;
  r.machine = std::make_unique<vpc::Machine>(s.machine, vpc::ClockMode::Virtual, s.state_dir);
  for (const vpc::TimedKey& k : vpc::parse_key_script(s.keys)) r.machine->keyboard.push(k);
  r.machine->set_directory(s.dir);
  r.machine->set_deadline_ms(s.timeout_ms);
  SnapshotFrontEnd front;
  r.machine->set_front_end(&front);
  r.outcome = host::run_program(*r.machine, s.words);
  r.machine->set_front_end(nullptr);
  r.screens = std::move(front.screens);
  return r;
}

// Characters first to last (1-based) of a row of a screen dump.
inline std::string dump_text(const std::string& dump, int row, int first, int last) {
  std::istringstream in(dump);
  std::string line;
  for (int r = 0; r < row && std::getline(in, line);) ++r;
  std::string out;
  int column = 0;
  for (size_t i = 0; i < line.size();) {
    size_t length = 1;
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0xF0)
      length = 4;
    else if (c >= 0xE0)
      length = 3;
    else if (c >= 0xC0)
      length = 2;
    ++column;
    if (column >= first && column <= last) out += line.substr(i, length);
    i += length;
  }
  return out;
}

}  // namespace protocol_support
