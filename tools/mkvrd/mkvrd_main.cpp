// SPDX-License-Identifier: GPL-2.0-or-later
// mkvrd: builds, checks and unpacks firmware files for the simulated drive.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cli_exit.h"
#include "common/standard_output.h"
#include "tools/mkvrd/commands.h"

namespace {

// Reads the command line, turns the text of pack's options into numbers and hands over to one of
// the three command functions, whose result becomes the exit status. run declares the subcommands,
// and parsing fills its local strings and flags through references. The version, flash ID and page
// size are then checked as text, so a bad one ends in a usage error before pack opens a file. main
// puts the status through finish_stdout last.
const char kFooter[] =
    "Examples:\n"
    "  mkvrd pack image.bin -o v106.vrd --version 1.06 --flash-id 0x5441\n"
    "      one page line of 128 bytes for each 128 bytes of image.bin\n"
    "  mkvrd pack image.bin -o v107.vrd --version 1.07 --flash-id 0x5441 --page 64 --crlf\n"
    "  mkvrd pack image.bin -o v106.vrd --version 1.06 --flash-id 0x5441 --example\n"
    "      an example: bytes 10-17 of the checksum line say EXAMPLE!, and vulm-hw and\n"
    "      vulm-mkboot refuse the file\n"
    "  mkvrd check v106.vrd\n"
    "      vulm's own file check and the layout; prints lines, pages, flash ID, version\n"
    "      and the image checksum that vulm sends, and whether it is an example\n"
    "  mkvrd unpack v106.vrd -o image.bin\n"
    "      the image back; bytes no page covers are 0xFF\n\n"
    "File layout: line 1 the header (flash ID, version), line 2 the checksum line, line 3\n"
    "the final line, then one page line per page (offset, payload), each with its\n"
    "checksum slot 0000. An image of odd length gets one 0xFF byte at its end, as the\n"
    "drive takes only frames of even length.\n\n"
    "Exit status: 0 done, 1 usage error, 2 a file that cannot be read or written, or\n"
    "that is not a valid firmware file (the message names the file and line).";

// 0x and one to four hex digits: a bare number is refused rather than read
// as decimal or as hex, since either could be what was meant.
std::optional<uint16_t> parse_flash_id(const std::string& text) {
  // Three to six characters leave one to four digits after the prefix, so value stays within
  // 0xFFFF and the cast at the end loses nothing.
  if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return std::nullopt;
  unsigned value = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    // For 0x5441 value goes 5, 84, 1348, 21569.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<uint16_t>(value);
}

// Decimal digits only, as typed (no sign, no wrap of -2 to a huge number).
std::optional<size_t> parse_page(const std::string& text) {
  // Six digits reach 999999 at most, so value cannot overflow. The range and evenness are left to
  // run; leading zeros are accepted, so 0064 is 64.
  if (text.empty() || text.size() > 6) return std::nullopt;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

int run(int argc, char** argv) {
  CLI::App app{"mkvrd: builds, checks and unpacks firmware files for the simulated drive", "mkvrd"};
  app.footer(kFooter);
  app.set_version_flag("--version", "mkvrd (vulm) " VULM_VERSION, "print the version and exit");
  app.require_subcommand(1);

  std::string image, output, file, version, flash_id;
  std::string page = std::to_string(mkvrd::kDefaultPageBytes);
  bool crlf = false;

  CLI::App* pack = app.add_subcommand("pack", "write a firmware file for an image");
  pack->add_option("IMAGE", image, "the image: raw bytes, from flash offset 0")->required();
  pack->add_option("-o,--output", output, "the firmware file to write")->required();
  pack->add_option("--version", version, "the new version: digit, point, two digits (1.06)")
      ->required();
  pack->add_option("--flash-id", flash_id,
                   "the flash ID the drive must have: hex with 0x, 0x0 to 0xFFFF (0x5441)")
      ->required();
  pack->add_option("--page", page, "payload bytes per page line, decimal, even, 2 to 136")
      ->capture_default_str();
  pack->add_flag("--crlf", crlf, "end lines with CR LF, as DOS editors do");
  bool example = false;
  pack->add_flag("--example", example,
                 "mark the file as an example (made-up bytes): vulm-hw and vulm-mkboot refuse it");

  CLI::App* check = app.add_subcommand("check", "check a firmware file as vulm does");
  check->add_option("FILE", file, "the firmware file")->required();

  CLI::App* unpack = app.add_subcommand("unpack", "write the image a firmware file holds");
  unpack->add_option("FILE", file, "the firmware file")->required();
  unpack->add_option("-o,--output", output, "the image file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return host::cli_exit(app, e) == 0 ? mkvrd::kExitOk : mkvrd::kExitUsage;
  }

  if (*pack) {
    mkvrd::PackOptions options;
    auto bcd = mkvrd::parse_version(version);
    auto id = parse_flash_id(flash_id);
    if (!bcd) {
      std::fprintf(stderr, "mkvrd: --version %s: write it as digit, point, two digits (1.06)\n",
                   version.c_str());
      return mkvrd::kExitUsage;
    }
    if (!id) {
      std::fprintf(stderr, "mkvrd: --flash-id %s: hex with 0x, from 0x0 to 0xFFFF (0x5441)\n",
                   flash_id.c_str());
      return mkvrd::kExitUsage;
    }
    auto page_bytes = parse_page(page);
    if (!page_bytes || *page_bytes < 2 || *page_bytes > mkvrd::kMaxPageBytes ||
        *page_bytes % 2 != 0) {
      std::fprintf(stderr, "mkvrd: --page %s: an even number from 2 to %zu\n", page.c_str(),
                   mkvrd::kMaxPageBytes);
      return mkvrd::kExitUsage;
    }
    options.version_bcd = *bcd;
    options.flash_id = *id;
    options.page_bytes = *page_bytes;
    options.example = example;
    return mkvrd::pack(image, output, options, crlf);
  }
  if (*check) return mkvrd::check(file);
  return mkvrd::unpack(file, output);
}

}  // namespace

int main(int argc, char** argv) {
  host::start_checked_stdout();
  // run is an argument here, so it has finished its output before finish_stdout begins.
  return host::finish_stdout("mkvrd", run(argc, argv));
}
