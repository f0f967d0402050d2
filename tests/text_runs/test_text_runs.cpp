// SPDX-License-Identifier: GPL-2.0-or-later
// The runs of text held to their definitions, byte by byte: upper_hex (every
// byte value at every place of a word, lengths around the word and block
// bounds, the largest digit sums), find_control and copy_plain_text (a
// control byte at every place, bytes of 0xA0 and above, which the 386 loop
// first takes for one), decode_pairs (odd and even lengths, any bytes). Each
// case once through the host build's functions and once through the DOS
// build's, which TEXTRUNS.COM runs on the virtual PC's CPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/cpu/com_run.h"
#include "src/platform/platform.h"
#include "vpc/machine.h"

namespace {

namespace fs = std::filesystem;

struct Case {
  char kind;  // 'h' upper_hex, 'f' find_control and copy_plain_text, 'd' decode_pairs
  std::string text;
};

bool is_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
unsigned value_of(unsigned char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// The big-endian word sum of bytes, an odd last byte a high half.
unsigned word_sum(const std::vector<unsigned>& bytes) {
  unsigned sum = 0;
  for (size_t k = 0; k < bytes.size(); ++k) sum += k % 2 == 0 ? bytes[k] << 8 : bytes[k];
  return sum & 0xFFFF;
}

// TEXTRUNS.COM's tables: value[c] = 7c + 3, high = 16 value, in 8 bits.
unsigned table_value(unsigned char c) {
  return (c * 7u + 3) & 0xFF;
}

char hex_line[16];
const char* hex4(unsigned v) {
  std::snprintf(hex_line, sizeof hex_line, "%04X", v);
  return hex_line;
}

// What each run must give, from its definition.
std::string expected(const Case& c) {
  const std::string& t = c.text;
  std::ostringstream out;
  if (c.kind == 'h') {
    bool all = true;
    for (unsigned char ch : t) all = all && is_digit(ch);
    if (!all) return "h 0";
    std::vector<unsigned> bytes;
    for (size_t i = 0; i + 1 < t.size(); i += 2)
      bytes.push_back(value_of(static_cast<unsigned char>(t[i])) * 16 +
                      value_of(static_cast<unsigned char>(t[i + 1])));
    out << "h 1 " << hex4(word_sum(bytes));
  } else if (c.kind == 'f') {
    size_t index = 0;
    while (index < t.size() && static_cast<unsigned char>(t[index]) >= 0x20) ++index;
    out << "f " << index << " " << index << " 1";
  } else {
    std::vector<unsigned> bytes;
    std::string shown;
    for (size_t k = 0; k < t.size() / 2; ++k) {
      unsigned b = (table_value(static_cast<unsigned char>(t[2 * k])) * 16 +
                    table_value(static_cast<unsigned char>(t[2 * k + 1]))) &
                   0xFF;
      bytes.push_back(b);
      char two[3];
      std::snprintf(two, sizeof two, "%02X", b);
      shown += two;
    }
    out << "d " << hex4(word_sum(bytes)) << " " << shown;
  }
  return out.str();
}

// The host build's functions, answering as TEXTRUNS.COM does.
std::string host_run(const Case& c) {
  std::ostringstream out;
  const int n = static_cast<int>(c.text.size());
  if (c.kind == 'h') {
    uint16_t sum = 0;
    if (!vulm::upper_hex(c.text.data(), n, &sum)) return "h 0";
    out << "h 1 " << hex4(sum);
  } else if (c.kind == 'f') {
    std::string copy(c.text.size() + 1, '\x5A');
    int index = vulm::find_control(c.text.data(), n);
    int copied = vulm::copy_plain_text(copy.data(), c.text.data(), n);
    bool same =
        copy[static_cast<size_t>(copied)] == '\x5A' &&
        copy.compare(0, static_cast<size_t>(copied), c.text, 0, static_cast<size_t>(copied)) == 0;
    out << "f " << index << " " << copied << " " << (same ? 1 : 0);
  } else {
    vulm::DigitValues table{};
    for (int ch = 0; ch < 256; ++ch) {
      table.value[ch] = static_cast<int8_t>(table_value(static_cast<unsigned char>(ch)));
      table.high[ch] = static_cast<uint8_t>(table_value(static_cast<unsigned char>(ch)) * 16);
    }
    std::vector<unsigned char> bytes(c.text.size() / 2 + 1);
    uint16_t sum = vulm::decode_pairs(c.text.data(), n / 2, bytes.data(), table);
    out << "d " << hex4(sum) << " ";
    for (int k = 0; k < n / 2; ++k) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", bytes[static_cast<size_t>(k)]);
      out << two;
    }
  }
  return out.str();
}

std::vector<Case> cases() {
  std::mt19937 random(25);
  auto digits = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "0123456789ABCDEF"[random() % 16];
    return s;
  };
  auto bytes = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(random() % 256);
    return s;
  };
  std::vector<Case> out;
  // upper_hex: every byte value at each place of a word, and the bounds of
  // the digits (and a lane that carries) in a word past the first block of
  // 16 words; lengths from 0 to 70 (tails of every length, blocks whole and
  // cut); the largest and smallest sums.
  for (int place = 0; place < 4; ++place)
    for (int v = 0; v < 256; ++v) {
      std::string t = digits(8);
      t[static_cast<size_t>(place)] = static_cast<char>(v);
      out.push_back({'h', t});
    }
  for (int v : {0x00, 0x2F, 0x30, 0x39, 0x3A, 0x40, 0x41, 0x46, 0x47, 0x60, 0x61, 0x66, 0x7F, 0x80,
                0xB0, 0xB6, 0xFF}) {
    std::string t = digits(72);
    t[70] = static_cast<char>(v);
    out.push_back({'h', t});
  }
  for (size_t n = 0; n <= 70; ++n) out.push_back({'h', digits(n)});
  for (size_t n : {64u, 65u, 66u, 67u, 128u, 255u, 280u, 298u, 299u}) {
    out.push_back({'h', std::string(n, 'F')});
    out.push_back({'h', std::string(n, '0')});
    out.push_back({'h', digits(n)});
  }
  // find_control and copy_plain_text: a control byte at every place of
  // short texts, among bytes of 0xA0 and above, and far into long ones.
  for (size_t n = 0; n <= 20; ++n)
    for (size_t at = 0; at <= n; ++at) {
      std::string t = digits(n);
      if (at < n) t[at] = "\n\r\x1A\x00\x1F"[at % 5];
      if (n > 2) t[(at + 1) % n] = static_cast<char>(0xA0 + at);
      out.push_back({'f', t});
    }
  for (size_t at : {0u, 7u, 8u, 63u, 64u, 200u, 280u, 299u}) {
    std::string t = digits(300);
    if (at < 300) t[at] = '\n';
    out.push_back({'f', t});
    out.push_back({'f', std::string(at, '\xFF') + std::string(1, '\x01')});
  }
  // decode_pairs: any bytes, every length to 41 and a whole frame.
  for (size_t n = 0; n <= 41; ++n) out.push_back({'d', bytes(n)});
  out.push_back({'d', bytes(300)});
  return out;
}

TEST(TextRuns, TheHostBuildsRunsKeepTheirDefinitions) {
  for (const Case& c : cases()) EXPECT_EQ(host_run(c), expected(c)) << c.kind << c.text.size();
}

TEST(TextRuns, TheDosBuilds386LoopsKeepTheirDefinitions) {
  const fs::path tool = fs::path(VULM_COM).parent_path() / "tests" / "dos" / "textruns.com";
  ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: the DOS build makes it "
                                << "(cmake --preset dos && cmake --build --preset dos)";
  std::vector<Case> all = cases();
  fs::path dir = fs::temp_directory_path() / ("vulm-text-runs-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "CASES.BIN", std::ios::binary);
    for (const Case& c : all) {
      f.put(c.kind);
      f.put(static_cast<char>(c.text.size() & 0xFF));
      f.put(static_cast<char>(c.text.size() >> 8));
      f.write(c.text.data(), static_cast<std::streamsize>(c.text.size()));
    }
  }
  host::ComImage image;
  {
    std::ifstream f(tool, std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  vpc::Machine m(vpc::MachineConfig::default_machine());
  m.set_directory(dir);
  host::RunOutcome outcome = host::run_com(m, image, {"CASES.BIN"});
  fs::remove_all(dir);
  EXPECT_EQ(outcome.status, 0) << outcome.stop_message;
  std::istringstream lines(m.stdout_text);
  std::string line;
  size_t k = 0;
  for (; std::getline(lines, line) && k < all.size(); ++k)
    EXPECT_EQ(line, expected(all[k])) << "case " << k << ": " << all[k].kind << all[k].text.size();
  EXPECT_EQ(k, all.size()) << "cases answered";
}

}  // namespace
