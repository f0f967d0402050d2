// SPDX-License-Identifier: GPL-2.0-or-later
// The machine file reader: what a good file sets, the defaults a missing key
// keeps, and the refusals that name the file, the line and the key.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/vpc/machine_support.h"
#include "vpc/config/machine_config.h"

namespace {

using testing_support::TempDir;
using vpc::DeviceKind;
using vpc::MachineConfig;
using vpc::MachineFileError;
using vpc::parse_machine_toml;

// The fixed source name is what the expected messages below begin with.
MachineConfig parse(const std::string& text) {
  return parse_machine_toml(text, "machine.toml");
}

// Gives back the message of a refusal, or the marker "(accepted)", so a file taken by mistake
// shows up as a readable difference. Exceptions of other types are not caught and fail the test.
std::string refusal(const std::string& text) {
  try {
    parse(text);
  } catch (const MachineFileError& e) {
    return e.what();
  }
  return "(accepted)";
}

// ---------------------------------------------------------------- refusals

struct BadFile {
  const char* what;  // the fault, for the test's name in a failure
  std::string text;
  int line;
  std::string key;       // full path of the key; empty for a syntax error
  std::string fragment;  // part of the reason
};

// GoogleTest prints a parameter through this operator, so a failing row is shown by its short
// description.
std::ostream& operator<<(std::ostream& os, const BadFile& b) {
  return os << b.what;
}

class RefusedFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedFile, NamesFileLineAndKey) {
  const BadFile& b = GetParam();
  std::string message = refusal(b.text);
  std::string head = "machine.toml:" + std::to_string(b.line) + ": " +
                     (b.key.empty() ? std::string("syntax error") : b.key + ":");
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  // An empty fragment is found at position 0, so rows that leave it empty check no more than the
  // head.
  EXPECT_NE(message.find(b.fragment), std::string::npos) << message;
}

const char kTwoDevices[] =
    "[[device]]\n"
    "position = 0\n"
    "kind = \"ata\"\n"
    "\n"
    "[[device]]\n"
    "position = 2\n";

INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusedFile,
    ::testing::Values(
        BadFile{"open header", "[video\n", 1, "", "expected ']'"},
        BadFile{"doubled equals", "[video]\nadapter = \"mono\"\npage_offset = = 3\n", 3, "", ""},
        BadFile{"key set twice", "[pic]\nmaster_mask = 1\nmaster_mask = 2\n", 3, "", ""},
        BadFile{"bad utf-8", "# \xff\xfe\n", 1, "", ""},
        BadFile{"lone carriage return", "[pic]\r\n\n[\r[device]]\n", 3, "", "carriage return"}));

// Keys are named by their full path, with array elements counted from 0. An unknown dotted key is
// named at its first unknown part: foo.bar under faults is reported as faults.foo.
INSTANTIATE_TEST_SUITE_P(
    UnknownKeys, RefusedFile,
    ::testing::Values(
        BadFile{"top-level table", "[vidoe]\nadapter = \"mono\"\n", 1, "vidoe", "unknown key"},
        BadFile{"top-level value", "\n\nio_ns = 5\n", 3, "io_ns", "unknown key"},
        BadFile{"in video", "[video]\nadapter = \"mono\"\ncolour = 1\n", 3, "video.colour",
                "known here: adapter, page_offset"},
        BadFile{"in pic", "[pic]\nmask = 1\n", 2, "pic.mask", "unknown key"},
        BadFile{"in clock", "[clock]\nio_us = 1\n", 2, "clock.io_us", "unknown key"},
        BadFile{"in the second device", std::string(kTwoDevices) + "firmware = \"1.05\"\n", 7,
                "device[1].firmware", "unknown key"},
        BadFile{"in faults", "[[device]]\n[device.faults]\nseeds = 3\n", 3,
                "device[0].faults.seeds", "unknown key"},
        BadFile{"dotted, in faults", "[[device]]\n[device.faults]\nfoo.bar = 1\n", 3,
                "device[0].faults.foo", "unknown key"},
        BadFile{"in a forced reply",
                "[[device]]\n[device.faults]\nreplies = [{ exchange = 4, reply = 1, at = 3 }]\n", 3,
                "device[0].faults.replies[0].at", "unknown key"},
        // The first unknown key in the file is named, not the first in key order.
        BadFile{"first of two", "[video]\nzz = 1\naa = 2\n", 2, "video.zz", "unknown key"}));

// Types are judged by how TOML writes the value, not by its size: 1e3 is a float and is refused
// for io_ns although it is whole, and an unquoted 1.05 is a float where the version needs a
// string. When an array has the wrong kind of element, the element is named, as in device[0].
INSTANTIATE_TEST_SUITE_P(
    WrongTypes, RefusedFile,
    ::testing::Values(
        BadFile{"video not a table", "video = 3\n", 1, "video", "must be a table, not an integer"},
        BadFile{"adapter a number", "[video]\nadapter = 1\n", 2, "video.adapter",
                "must be a string, not an integer"},
        BadFile{"page_offset a float", "[video]\npage_offset = 1.5\n", 2, "video.page_offset",
                "must be an integer, not a floating-point number"},
        BadFile{"io_ns a string", "[clock]\nio_ns = \"fast\"\n", 2, "clock.io_ns",
                "must be an integer, not a string"},
        BadFile{"io_ns a float", "[clock]\nio_ns = 1e3\n", 2, "clock.io_ns", "must be an integer"},
        BadFile{"device a single table", "[device]\nposition = 1\n", 1, "device",
                "must be an array of tables ([[device]])"},
        BadFile{"device a plain array", "device = [1, 2]\n", 1, "device[0]", "must be a table"},
        BadFile{"version a float", "[[device]]\nversion = 1.05\n", 2, "device[0].version",
                "must be a string"},
        BadFile{"faults a value", "[[device]]\nfaults = 1\n", 2, "device[0].faults",
                "must be a table"},
        BadFile{"stuck_busy an integer", "[[device]]\n[device.faults]\nstuck_busy = 1\n", 3,
                "device[0].faults.stuck_busy", "must be a boolean, not an integer"},
        BadFile{"frame_error_rate a string",
                "[[device]]\n[device.faults]\nframe_error_rate = \"0.1\"\n", 3,
                "device[0].faults.frame_error_rate", "must be a number, not a string"},
        BadFile{"replies a table", "[[device]]\n[device.faults]\nreplies = { exchange = 1 }\n", 3,
                "device[0].faults.replies", "must be an array of tables"},
        BadFile{"replies of numbers", "[[device]]\n[device.faults]\n\nreplies = [7]\n", 4,
                "device[0].faults.replies[0]", "must be a table"}));

// Many rows go one step past a limit, so that a limit moved by one is noticed: 0x10000, 256,
// 65536, or 67108865, which is 64 MiB plus 1. Characters are counted from 0, so 20 zeros and a g
// give character 20. In the firmware_revision row TOML turns the written \t into a tab, character
// 3. A nan compares false with both limits, so it needs a row of its own.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, RefusedFile,
    ::testing::Values(
        BadFile{"adapter name", "[video]\nadapter = \"ega\"\n", 2, "video.adapter",
                "must be \"color\" or \"mono\""},
        BadFile{"page_offset high", "[video]\npage_offset = 0x10000\n", 2, "video.page_offset",
                "must be between 0 and 0xFFFF"},
        BadFile{"page_offset negative", "[video]\npage_offset = -1\n", 2, "video.page_offset",
                "between 0 and 0xFFFF"},
        BadFile{"master_mask", "[pic]\nmaster_mask = 256\n", 2, "pic.master_mask",
                "must be between 0 and 0xFF"},
        BadFile{"slave_mask", "[pic]\nslave_mask = -1\n", 2, "pic.slave_mask", "0xFF"},
        BadFile{"io_ns", "[clock]\nio_ns = 1_000_000_001\n", 2, "clock.io_ns",
                "between 0 and 1000000000"},
        BadFile{"position 8", "[[device]]\nposition = 8\n", 2, "device[0].position",
                "must be between 0 and 7"},
        BadFile{"position negative", "[[device]]\nposition = -1\n", 2, "device[0].position",
                "between 0 and 7"},
        BadFile{"kind", "[[device]]\nkind = \"cdrom\"\n", 2, "device[0].kind",
                "must be \"talmero\", \"atapi\" or \"ata\""},
        BadFile{"irq", "[[device]]\nirq = 16\n", 2, "device[0].irq", "between 0 and 15"},
        BadFile{"version short", "[[device]]\nversion = \"1.5\"\n", 2, "device[0].version",
                "\"d.dd\""},
        BadFile{"version without point", "[[device]]\nversion = \"105\"\n", 2, "device[0].version",
                "\"d.dd\""},
        BadFile{"version letters", "[[device]]\nversion = \"a.bc\"\n", 2, "device[0].version",
                "\"d.dd\""},
        BadFile{"record short", "[[device]]\nrecord = \"" + std::string(55, '0') + "\"\n", 2,
                "device[0].record", "56 hex digits or empty, not 55"},
        BadFile{"record long", "[[device]]\nrecord = \"" + std::string(57, '0') + "\"\n", 2,
                "device[0].record", "not 57"},
        BadFile{
            "record not hex",
            "[[device]]\nrecord = \"" + std::string(20, '0') + "g" + std::string(35, '0') + "\"\n",
            2, "device[0].record", "character 20 ('g') is not a hex digit"},
        BadFile{"flash_id", "[[device]]\nflash_id = 0x10000\n", 2, "device[0].flash_id",
                "between 0 and 0xFFFF"},
        BadFile{"flash_size 0", "[[device]]\nflash_size = 0\n", 2, "device[0].flash_size",
                "between 1 and 67108864"},
        BadFile{"flash_size over 64 MiB", "[[device]]\nflash_size = 67108865\n", 2,
                "device[0].flash_size", "between 1 and"},
        BadFile{"reset_busy_reads", "[[device]]\nreset_busy_reads = -1\n", 2,
                "device[0].reset_busy_reads", "between 0 and"},
        BadFile{"ack_reads", "[[device]]\nack_reads = 10_000_001\n", 2, "device[0].ack_reads",
                "between 0 and 10000000"},
        BadFile{"release_reads", "[[device]]\nrelease_reads = -5\n", 2, "device[0].release_reads",
                "between 0 and"},
        BadFile{"irqs_per_command", "[[device]]\nirqs_per_command = 65536\n", 2,
                "device[0].irqs_per_command", "between 0 and 65535"},
        BadFile{"page_program_us", "[[device]]\npage_program_us = 10_000_001\n", 2,
                "device[0].page_program_us", "between 0 and 10000000"},
        BadFile{"model too long", "[[device]]\nmodel = \"" + std::string(41, 'M') + "\"\n", 2,
                "device[0].model", "at most 40 characters, not 41"},
        BadFile{"serial not ASCII", "[[device]]\nserial = \"QM\u00e900\"\n", 2, "device[0].serial",
                "character 2 is not printable ASCII"},
        BadFile{"firmware_revision control", "[[device]]\nfirmware_revision = \"1.0\\t\"\n", 2,
                "device[0].firmware_revision", "character 3 is not printable ASCII"},
        BadFile{"firmware_revision too long", "[[device]]\nfirmware_revision = \"123456789\"\n", 2,
                "device[0].firmware_revision", "at most 8 characters, not 9"},
        BadFile{"model not a string", "[[device]]\nmodel = 5\n", 2, "device[0].model", "string"},
        BadFile{"seed", "[[device]]\n[device.faults]\nseed = -1\n", 3, "device[0].faults.seed",
                "must be 0 or more"},
        BadFile{"frame_error_rate over 1", "[[device]]\n[device.faults]\nframe_error_rate = 1.5\n",
                3, "device[0].faults.frame_error_rate", "must be between 0 and 1"},
        BadFile{"frame_error_rate integer 2", "[[device]]\n[device.faults]\nframe_error_rate = 2\n",
                3, "device[0].faults.frame_error_rate", "between 0 and 1"},
        BadFile{"frame_error_rate negative",
                "[[device]]\n[device.faults]\nframe_error_rate = -0.1\n", 3,
                "device[0].faults.frame_error_rate", "between 0 and 1"},
        BadFile{"frame_error_rate nan", "[[device]]\n[device.faults]\nframe_error_rate = nan\n", 3,
                "device[0].faults.frame_error_rate", "between 0 and 1"},
        BadFile{"stop_after_exchanges", "[[device]]\n[device.faults]\nstop_after_exchanges = -1\n",
                3, "device[0].faults.stop_after_exchanges", "must be 0 or more"},
        BadFile{"exchange 0",
                "[[device]]\n[device.faults]\nreplies = [{ exchange = 0, reply = 1 }]\n", 3,
                "device[0].faults.replies[0].exchange", "must be 1 or more"},
        BadFile{"reply 128",
                "[[device]]\n[device.faults]\nreplies = [\n  { exchange = 5, reply = 1 },\n"
                "  { exchange = 6, reply = 128 },\n]\n",
                5, "device[0].faults.replies[1].reply", "between 0 and 127"}));

// These rules need more than one key or table to judge. When the offending key is absent there is
// no line of its own to name: a second device without a position is reported at its [[device]]
// header, and a reply lacking a key at the line of its inline table.
INSTANTIATE_TEST_SUITE_P(
    Machine, RefusedFile,
    ::testing::Values(
        BadFile{"position taken", std::string(kTwoDevices) + "\n[[device]]\nposition = 0\n", 9,
                "device[2].position", "position 0 is already taken by device[0]"},
        // Without a position a device sits at 2, so a second one collides.
        BadFile{"default position taken", "[[device]]\n[[device]]\nkind = \"atapi\"\n", 2,
                "device[1].position", "position 2 is already taken by device[0]"},
        BadFile{"reply without exchange",
                "[[device]]\n[device.faults]\nreplies = [{ reply = 1 }]\n", 3,
                "device[0].faults.replies[0].exchange", "missing"},
        BadFile{"reply without value",
                "[[device]]\n[device.faults]\nreplies = [{ exchange = 9 }]\n", 3,
                "device[0].faults.replies[0].reply", "missing"},
        BadFile{"exchange forced twice",
                "[[device]]\n[device.faults]\nreplies = [\n  { exchange = 400, reply = 7 },\n"
                "  { exchange = 400, reply = 3 },\n]\n",
                5, "device[0].faults.replies[1].exchange",
                "exchange 400 is forced more than once"}));

// Keys that only the TALMERO drive has are refused on the other kinds, on the
// line where they stand, whichever comes first in the table: kind or the key.
struct TalmeroOnlyKey {
  // One of the kinds that must refuse the key; the test writes it into the device table as the
  // kind value.
  const char* kind;
  const char* table;  // "" for the device table, "faults" for [device.faults]
  const char* line;
};

TEST(MachineFileRefusal, TalmeroOnlyKeysOnOtherKinds) {
  // Several values, such as an empty record, ack_reads = 0, a rate of 0.0 and an empty replies
  // list, would change nothing on the device. They must be refused all the same: the presence of
  // the key counts, not its value.
  const TalmeroOnlyKey keys[] = {
      {"atapi", "", "version = \"1.06\""},
      {"ata", "", "record = \"\""},
      {"atapi", "", "flash_id = 0x5441"},
      {"ata", "", "flash_size = 1048576"},
      {"atapi", "", "ack_reads = 0"},
      {"ata", "", "release_reads = 3"},
      {"atapi", "", "page_program_us = 10"},
      {"ata", "faults", "frame_error_rate = 0.0"},
      {"atapi", "faults", "stop_after_exchanges = 5"},
      {"ata", "faults", "replies = []"},
  };
  for (const TalmeroOnlyKey& k : keys) {
    std::string line = k.line;
    // The key is the text up to the first space, so "flash_id = 0x5441" gives flash_id and the
    // path device[0].flash_id.
    std::string key = line.substr(0, line.find(' '));
    std::string path = std::string("device[0].") + (*k.table ? "faults." : "") + key;
    std::string kind = std::string("kind = \"") + k.kind + "\"\n";
    std::string body = *k.table ? kind + "[device.faults]\n" + line + "\n" : line + "\n" + kind;
    std::string message = refusal("[[device]]\nposition = 1\n" + body);
    int expected_line = *k.table ? 5 : 3;
    EXPECT_EQ(message, "machine.toml:" + std::to_string(expected_line) + ": " + path +
                           ": only for kind = \"talmero\"")
        << line;
  }
}

TEST(MachineFileRefusal, SourceNameIsTheOneGiven) {
  try {
    // The name differs from the one parse uses, so a name fixed inside the reader would show. The
    // whole message is compared here, not a prefix.
    parse_machine_toml("[pic]\nmaster_mask = 300\n", "rigs/slow.toml");
    FAIL() << "accepted";
  } catch (const MachineFileError& e) {
    EXPECT_STREQ(e.what(), "rigs/slow.toml:2: pic.master_mask: must be between 0 and 0xFF");
  }
}

TEST(MachineFileRefusal, MissingFileIsNamed) {
  TempDir dir;
  std::string path = dir.str() + "/none.toml";
  try {
    // The path lies in a fresh temporary directory, so the file is sure to be missing. A failure
    // to open must arrive as the same exception type as a faulty file.
    vpc::load_machine_file(path);
    FAIL() << "accepted";
  } catch (const MachineFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// Before the parser: bounds that keep any input from taking the parser deep
// enough to exhaust the stack (a key of 50000 parts once did).
std::string repeat(const std::string& part, int count) {
  // The count leaves out what the caller writes itself: "a" + repeat(".a", 32) is a key of 33
  // parts, and with 31 it has 32, the most that are allowed.
  std::string s;
  for (int i = 0; i < count; ++i) s += part;
  return s;
}

// Rows stand on both sides of each limit: 33 parts or levels are stopped by the bound, while 32
// get through and fail later as an unknown key, which proves that the bound let them pass. The
// same holds for 1 MiB, where one byte more gives the 1048577 in the message. The rows with
// strings check that the scan skips quoted text. In the multi-line one an escaped quote is
// followed by four more, of which the last three close the string.
TEST(MachineFileRefusal, BoundsBeforeTheParser) {
  const struct {
    const char* what;
    std::string text;
    std::string message;  // how it begins; "(accepted)" when it is taken
  } cases[] = {
      {"a dotted key of 50000 parts", "x" + repeat(".x", 49999) + " = 1\n",
       "machine.toml:1: a key of more than 32 parts"},
      {"33 parts, on line 3", "[pic]\n\na" + repeat(".a", 32) + " = 1\n",
       "machine.toml:3: a key of more than 32 parts"},
      {"33 parts, spaced and quoted", "a" + repeat(" . \"a\"", 32) + " = 1\n",
       "machine.toml:1: a key of more than 32 parts"},
      {"a table header of 33 parts", "[a" + repeat(".a", 32) + "]\n",
       "machine.toml:1: a key of more than 32 parts"},
      {"arrays 5000 deep", "a = " + repeat("[", 5000) + repeat("]", 5000) + "\n",
       "machine.toml:1: arrays and tables nested more than 32 deep"},
      {"inline tables 33 deep", "\n" + repeat("a = {", 33) + "b = 1" + repeat("}", 33) + "\n",
       "machine.toml:2: arrays and tables nested more than 32 deep"},
      {"over 1 MiB", std::string((1 << 20) + 1, '\n'),
       "machine.toml: larger than 1 MiB (1048577 bytes)"},
      // Within the bounds: the parser and the reader have their say.
      {"32 parts", "a" + repeat(".a", 31) + " = 1\n", "machine.toml:1: a: unknown key"},
      {"32 deep", "a = " + repeat("[", 32) + repeat("]", 32) + "\n",
       "machine.toml:1: a: unknown key"},
      {"exactly 1 MiB", std::string(1 << 20, '\n'), "(accepted)"},
      // Dots and brackets in strings and comments are no key parts and no nesting.
      {"dots and brackets in a comment", "# " + repeat(".[{", 100) + "\n", "(accepted)"},
      {"dots in strings",
       "[[device]]\nversion = \"1.05\" # " + repeat(".", 40) + "\nrecord = '" + repeat(".", 40) +
           "'\n",
       "machine.toml:3: device[0].record: must be"},
      {"dots in multi-line strings",
       "[video]\nadapter = \"\"\"\n" + repeat(".[", 40) + "\\\"\"\"\"\"\n" + "page_offset = '''" +
           repeat(".{", 40) + "'''\n",
       "machine.toml:2: video.adapter: must be \"color\" or \"mono\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message = refusal(c.text);
    // Just the beginning is compared, so a row may leave out the end of a long message, such as
    // the list of known keys. For "(accepted)" this amounts to the whole text.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
  }
}

// A directory, FIFO or device is no machine file: refused at once by name,
// never read as a machine with no devices nor waited on.
TEST(MachineFileRefusal, OnlyARegularFileIsRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "machines");
  std::string fifo = dir.str() + "/machine.fifo";
  // Nobody opens the other end of this FIFO, so a plain blocking open for reading would wait for a
  // writer and the test would hang. The file type must be found out before that.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // 1048576 + 100 bytes give the 1048676 in the expected message. The text is one long comment,
  // which would be valid TOML if it were shorter, so the size alone is the reason for the refusal.
  dir.write("big.toml", std::string((1 << 20) + 100, '#'));
  const std::string not_regular =
      ": is not a regular file (a FIFO, socket or device), not a "
      "machine file";
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.str() + "/machines", dir.str() + "/machines: is a directory, not a machine file"},
      {fifo, fifo + not_regular},
      {"/dev/null", "/dev/null" + not_regular},
      {dir.str() + "/big.toml", dir.str() + "/big.toml: larger than 1 MiB (1048676 bytes)"},
      {dir.str() + "/none.toml",
       dir.str() + "/none.toml: cannot open the machine file: No such file or directory"},
  };
  // Messages from loading carry no line number, as the file is refused before its text is parsed.
  // They are compared whole, including the path as it was given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      vpc::load_machine_file(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const MachineFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// ---------------------------------------------------------------- good files

TEST(MachineFile, EmptyFileIsAMachineWithNoDevices) {
  // Three ways to say nothing: no text, a comment and blank line, and tables without keys. The
  // last shows that a table's mere presence leaves its defaults alone.
  for (const char* text : {"", "# nothing here\n\n", "[video]\n[pic]\n[clock]\n"}) {
    MachineConfig m = parse(text);
    EXPECT_TRUE(m.devices.empty()) << text;
    for (int position = 0; position < 8; ++position) EXPECT_EQ(m.device_at(position), nullptr);
    // The board keeps the BIOS's settings.
    EXPECT_FALSE(m.mono);
    EXPECT_EQ(m.page_offset, 0);
    EXPECT_EQ(m.master_mask, 0xB8);
    EXPECT_EQ(m.slave_mask, 0x8F);
    EXPECT_EQ(m.io_ns, 1000u);
  }
}

TEST(MachineFile, DeviceWithoutKeysTakesTheDocumentedDefaults) {
  // The bare header is enough to create a device, so whatever is checked below comes from the
  // defaults and not from the file.
  MachineConfig m = parse("[[device]]\n");
  ASSERT_EQ(m.devices.size(), 1u);
  const vpc::DeviceConfig& d = m.devices[0];
  EXPECT_EQ(d.position, 2);
  EXPECT_EQ(d.kind, DeviceKind::Talmero);
  EXPECT_EQ(d.irq, -1);  // the channel's own
  EXPECT_EQ(d.version, "1.05");
  EXPECT_EQ(d.record, "");
  EXPECT_EQ(d.flash_id, 0x5441);
  EXPECT_EQ(d.flash_size, 1048576u);
  EXPECT_EQ(d.reset_busy_reads, 0u);  // status at once, as QEMU's and Bochs's devices
  // An unset optional is different from a status of 0: it leaves the choice to the device's kind.
  // The same goes for the three identity strings below, where an empty string would count as set.
  EXPECT_FALSE(d.abort_status.has_value()) << "its kind's";
  EXPECT_TRUE(d.abort_irq);
  EXPECT_EQ(d.ack_reads, 0u);
  EXPECT_EQ(d.release_reads, 0u);
  EXPECT_EQ(d.irqs_per_command, 1u);
  EXPECT_EQ(d.page_program_us, 0u);
  EXPECT_FALSE(d.model || d.serial || d.firmware_revision) << "the kind's own";
  EXPECT_EQ(d.faults.seed, 1u);
  EXPECT_EQ(d.faults.frame_error_rate, 0.0);
  EXPECT_EQ(d.faults.stop_after_exchanges, 0u);
  EXPECT_FALSE(d.faults.stuck_busy);
  EXPECT_TRUE(d.faults.replies.empty());
}

TEST(MachineFile, EveryKeySet) {
  // Digits 29-31 of this record are D, E and F, which do not agree with the version key of 2.17 in
  // the same table. That makes visible which of the two wins.
  const std::string record = "0123456789abcdef0123456789ABCDEF0123456789abcdef01234567";
  // Apart from kind, the values differ from the defaults, so a key that is read but not stored
  // would be noticed. A new key of the machine file belongs in this text and in the checks below.
  MachineConfig m = parse(
      "[video]\n"
      "adapter = \"mono\"\n"
      "page_offset = 0x1000\n"
      "[pic]\n"
      "master_mask = 0x00\n"
      "slave_mask = 0xFF\n"
      "[clock]\n"
      "io_ns = 250\n"
      "[[device]]\n"
      "position = 5\n"
      "kind = \"talmero\"\n"
      "irq = 9\n"
      "version = \"2.17\"\n"
      "record = \"" +
      record +
      "\"\n"
      "flash_id = 0xBEEF\n"
      "flash_size = 65536\n"
      "reset_busy_reads = 7\n"
      "abort_status = 0x51\n"
      "abort_irq = false\n"
      "ack_reads = 3\n"
      "release_reads = 4\n"
      "irqs_per_command = 2\n"
      "page_program_us = 1500\n"
      "model = \"TALMERO CDR-3208\"\n"
      "serial = \"\"\n"
      "firmware_revision = \"12345678\"\n"
      "[device.faults]\n"
      "seed = 42\n"
      "frame_error_rate = 0.25\n"
      "stop_after_exchanges = 1000\n"
      "stuck_busy = true\n"
      "replies = [{ exchange = 400, reply = 7 }, { exchange = 12, reply = 0 }]\n"
      "[[channel]]\n"
      "channel = \"quaternary\"\n"
      "empty_bus = 0x7F\n"
      "absent_device = \"mirror\"\n");
  EXPECT_TRUE(m.mono);
  EXPECT_EQ(m.page_offset, 0x1000);
  EXPECT_EQ(m.master_mask, 0x00);
  EXPECT_EQ(m.slave_mask, 0xFF);
  EXPECT_EQ(m.io_ns, 250u);
  ASSERT_EQ(m.devices.size(), 1u);
  // The lookup goes by position, not by index: the only device is element 0 of the list but sits
  // at 5.
  const vpc::DeviceConfig* d = m.device_at(5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, DeviceKind::Talmero);
  EXPECT_EQ(d->irq, 9);
  EXPECT_EQ(d->version, "2.17");  // the version key wins over the record's digits
  EXPECT_EQ(d->record, record);   // kept as written
  EXPECT_EQ(d->flash_id, 0xBEEF);
  EXPECT_EQ(d->flash_size, 65536u);
  EXPECT_EQ(d->reset_busy_reads, 7u);
  EXPECT_EQ(d->abort_status, 0x51);
  EXPECT_FALSE(d->abort_irq);
  EXPECT_EQ(d->ack_reads, 3u);
  EXPECT_EQ(d->release_reads, 4u);
  EXPECT_EQ(d->irqs_per_command, 2u);
  EXPECT_EQ(d->page_program_us, 1500u);
  EXPECT_EQ(d->model, "TALMERO CDR-3208");
  EXPECT_EQ(d->serial, "") << "an empty serial number is one";
  EXPECT_EQ(d->firmware_revision, "12345678");
  EXPECT_EQ(d->faults.seed, 42u);
  EXPECT_EQ(d->faults.frame_error_rate, 0.25);
  EXPECT_EQ(d->faults.stop_after_exchanges, 1000u);
  EXPECT_TRUE(d->faults.stuck_busy);
  // Sorted by exchange.
  ASSERT_EQ(d->faults.replies.size(), 2u);
  // The file lists exchange 400 before 12. The order here must be by exchange number, with the
  // replies moved along with their exchanges.
  EXPECT_EQ(d->faults.replies[0].exchange, 12u);
  EXPECT_EQ(d->faults.replies[0].reply, 0);
  EXPECT_EQ(d->faults.replies[1].exchange, 400u);
  EXPECT_EQ(d->faults.replies[1].reply, 7);
  // Channels are stored by place, primary at 0 to quaternary at 3. One table must change its own
  // entry and leave the other three at their defaults, which the loop checks.
  EXPECT_EQ(m.channels[3].empty_bus, 0x7F);
  EXPECT_EQ(m.channels[3].absent_device, vpc::AbsentDevice::Mirror);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(m.channels[size_t(c)].empty_bus, 0xFF) << c << ": the floating bus";
    EXPECT_EQ(m.channels[size_t(c)].absent_device, vpc::AbsentDevice::Zero) << c;
  }
}

TEST(MachineFile, ChannelTablesNameEachChannelOnceAndNeverARealOne) {
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad cases[] = {
      {"[[channel]]\nempty_bus = 0\n",
       "machine.toml:1: channel[0].channel: missing: name the channel, such as \"secondary\""},
      {"[[channel]]\nchannel = \"fifth\"\n",
       "machine.toml:2: channel[0].channel: must be \"primary\", \"secondary\", \"tertiary\" or "
       "\"quaternary\""},
      {"[[channel]]\nchannel = \"primary\"\nempty_bus = 0x100\n",
       "machine.toml:3: channel[0].empty_bus: must be between 0 and 0xFF"},
      {"[[channel]]\nchannel = \"primary\"\nabsent_device = \"none\"\n",
       "machine.toml:3: channel[0].absent_device: must be \"zero\", \"float\" or \"mirror\""},
      {"[[channel]]\nchannel = \"primary\"\nabsent = \"zero\"\n",
       "machine.toml:3: channel[0].absent: unknown key (known here: channel, empty_bus, "
       "absent_device)"},
      {"[[channel]]\nchannel = \"tertiary\"\n[[channel]]\nchannel = \"tertiary\"\n",
       "machine.toml:4: channel[1].channel: the tertiary channel is described more than once"},
      {"[[host_channel]]\nchannel = \"secondary\"\n[[channel]]\nchannel = \"secondary\"\n",
       "machine.toml:4: channel[0].channel: the secondary channel is passed through: the real one "
       "answers for itself"},
      {"[[device]]\nabort_status = 0x1FF\n",
       "machine.toml:2: device[0].abort_status: must be between 0 and 0xFF"},
      {"[[device]]\nabort_irq = 1\n",
       "machine.toml:2: device[0].abort_irq: must be a boolean, not an integer"},
  };
  for (const Bad& b : cases) EXPECT_EQ(refusal(b.text), b.message);
}

TEST(MachineFile, RecordWithoutVersionGivesItsOwnDigits) {
  // Digits 29, 30 and 31 (from 0) are 1, 0 and 7.
  std::string record = std::string(29, '0') + "107" + std::string(24, 'f');
  // The digits 1, 0 and 7 become "1.07": the first stands before the point and the other two after
  // it. The record itself is kept unchanged, with its trailing f digits.
  MachineConfig m = parse("[[device]]\nrecord = \"" + record + "\"\n");
  EXPECT_EQ(m.devices[0].version, "1.07");
  EXPECT_EQ(m.devices[0].record, record);
  // An empty record leaves the version alone.
  EXPECT_EQ(parse("[[device]]\nrecord = \"\"\n").devices[0].version, "1.05");
}

TEST(MachineFile, IntegerStandsForAFloat) {
  // TOML keeps integers and floats apart, so 1 and 0 arrive as integers and have to be converted.
  // It works in this direction only: a float for an integer key such as io_ns is refused.
  EXPECT_EQ(parse("[[device]]\n[device.faults]\nframe_error_rate = 1\n")
                .devices[0]
                .faults.frame_error_rate,
            1.0);
  EXPECT_EQ(parse("[[device]]\n[device.faults]\nframe_error_rate = 0\n")
                .devices[0]
                .faults.frame_error_rate,
            0.0);
}

// The limits themselves are inside.
TEST(MachineFile, BoundsAreAccepted) {
  // An irq of 0 is a real line here and must not be mistaken for the unset value, -1. Forced
  // replies start at exchange 1, as exchanges are counted from 1, while the reply value itself may
  // be 0.
  MachineConfig low = parse(
      "[video]\npage_offset = 0\n[pic]\nmaster_mask = 0\nslave_mask = 0\n[clock]\nio_ns = 0\n"
      "[[device]]\nposition = 0\nirq = 0\nflash_id = 0\nflash_size = 1\nreset_busy_reads = 0\n"
      "irqs_per_command = 0\n[device.faults]\nseed = 0\nframe_error_rate = 0.0\n"
      "replies = [{ exchange = 1, reply = 0 }]\n");
  EXPECT_EQ(low.io_ns, 0u);
  EXPECT_EQ(low.devices[0].position, 0);
  EXPECT_EQ(low.devices[0].irq, 0);
  EXPECT_EQ(low.devices[0].flash_size, 1u);
  EXPECT_EQ(low.devices[0].irqs_per_command, 0u);
  EXPECT_EQ(low.devices[0].faults.seed, 0u);
  EXPECT_EQ(low.devices[0].faults.replies[0].exchange, 1u);

  // 9223372036854775807 is the largest signed 64-bit number, the most a TOML integer can be relied
  // on to hold, so seed and the exchange numbers have no smaller limit of their own. The flash
  // size of 67108864 is 64 << 20. Numbers with underscores are read like those without.
  MachineConfig high = parse(
      "[video]\npage_offset = 0xFFFF\n[pic]\nmaster_mask = 0xFF\nslave_mask = 255\n"
      "[clock]\nio_ns = 1_000_000_000\n"
      "[[device]]\nposition = 7\nirq = 15\nversion = \"9.99\"\nflash_id = 0xFFFF\n"
      "flash_size = 67108864\nreset_busy_reads = 10_000_000\nack_reads = 10_000_000\n"
      "release_reads = 10_000_000\nirqs_per_command = 65535\npage_program_us = 10_000_000\n"
      "[device.faults]\nseed = 9223372036854775807\nframe_error_rate = 1.0\n"
      "stop_after_exchanges = 9223372036854775807\n"
      "replies = [{ exchange = 9223372036854775807, reply = 127 }]\n");
  EXPECT_EQ(high.page_offset, 0xFFFF);
  EXPECT_EQ(high.slave_mask, 0xFF);
  EXPECT_EQ(high.io_ns, 1'000'000'000u);
  const vpc::DeviceConfig& d = high.devices[0];
  EXPECT_EQ(d.position, 7);
  EXPECT_EQ(d.irq, 15);
  EXPECT_EQ(d.version, "9.99");
  EXPECT_EQ(d.flash_id, 0xFFFF);
  EXPECT_EQ(d.flash_size, 64u << 20);
  EXPECT_EQ(d.reset_busy_reads, 10'000'000u);
  EXPECT_EQ(d.irqs_per_command, 65535u);
  EXPECT_EQ(d.page_program_us, 10'000'000u);
  EXPECT_EQ(d.faults.seed, 9223372036854775807u);
  EXPECT_EQ(d.faults.frame_error_rate, 1.0);
  EXPECT_EQ(d.faults.replies[0].reply, 127);
}

TEST(MachineFile, OtherKindsTakeTheCommonKeys) {
  // Keys that are not tied to the TALMERO drive, among them seed and stuck_busy from the faults
  // table, must pass on the other kinds. The refusal test for the TALMERO keys is the counterpart.
  MachineConfig m = parse(
      "[[device]]\nposition = 0\nkind = \"ata\"\nirq = 14\nreset_busy_reads = 0\n"
      "irqs_per_command = 3\n[device.faults]\nseed = 5\nstuck_busy = true\n"
      "[[device]]\nposition = 1\nkind = \"atapi\"\nreset_busy_reads = 9\nmodel = \"QEMU "
      "DVD-ROM\"\n");
  ASSERT_EQ(m.devices.size(), 2u);
  EXPECT_EQ(m.device_at(0)->kind, DeviceKind::Ata);
  EXPECT_EQ(m.device_at(0)->irq, 14);
  EXPECT_EQ(m.device_at(0)->irqs_per_command, 3u);
  EXPECT_TRUE(m.device_at(0)->faults.stuck_busy);
  EXPECT_EQ(m.device_at(1)->kind, DeviceKind::Atapi);
  EXPECT_EQ(m.device_at(1)->reset_busy_reads, 9u);
  EXPECT_EQ(m.device_at(1)->model, "QEMU DVD-ROM");
  // Position 2 is the default for a device without a position, yet nothing is there: the reader
  // adds no device of its own when others are given.
  EXPECT_EQ(m.device_at(2), nullptr);
}

TEST(MachineFile, DevicesAsInlineTablesAndDottedKeys) {
  // The same settings in other TOML spellings must give the same result as table headers. The
  // devices stay in file order, 6 before 3, and are not sorted by position as the replies are by
  // exchange.
  MachineConfig m = parse(
      "video.adapter = \"mono\"\n"
      "device = [{ position = 6, kind = \"atapi\" }, { position = 3, faults.stuck_busy = true "
      "}]\n");
  EXPECT_TRUE(m.mono);
  ASSERT_EQ(m.devices.size(), 2u);
  EXPECT_EQ(m.devices[0].position, 6);
  EXPECT_EQ(m.devices[0].kind, DeviceKind::Atapi);
  EXPECT_EQ(m.devices[1].position, 3);
  EXPECT_TRUE(m.devices[1].faults.stuck_busy);

  // Forced replies as an array of tables.
  m = parse(
      "[[device]]\n"
      "[[device.faults.replies]]\nexchange = 30\nreply = 4\n"
      "[[device.faults.replies]]\nexchange = 20\nreply = 5\n");
  ASSERT_EQ(m.devices[0].faults.replies.size(), 2u);
  EXPECT_EQ(m.devices[0].faults.replies[0].exchange, 20u);
  // After sorting, exchange 20 with reply 5 comes first, so the reply 4 of exchange 30 is at index
  // 1.
  EXPECT_EQ(m.devices[0].faults.replies[1].reply, 4);
}

// ---------------------------------------------------------------- examples

std::filesystem::path examples_dir() {
  // The source directory comes from the build as a macro, so the examples are found from whatever
  // working directory the tests are started in.
  return std::filesystem::path(VULM_SOURCE_DIR) / "examples" / "machines";
}

MachineConfig load_example(const char* name) {
  return vpc::load_machine_file((examples_dir() / name).string());
}

TEST(ExampleMachines, EveryOneParses) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples_dir())) {
    // Other files may lie in the directory without being parsed.
    if (entry.path().extension() != ".toml") continue;
    ++count;
    EXPECT_NO_THROW(vpc::load_machine_file(entry.path().string())) << entry.path();
  }
  // A floor on the count, since a loop that matched no file would otherwise pass without having
  // tested anything.
  EXPECT_GE(count, 3);
}

TEST(ExampleMachines, DefaultIsTheBuiltInMachine) {
  // The file and the built-in machine are two separate descriptions of the same thing; a change to
  // one has to be made in the other, or this test fails.
  MachineConfig file = load_example("default.toml");
  MachineConfig builtin = MachineConfig::default_machine();
  EXPECT_EQ(file.mono, builtin.mono);
  EXPECT_EQ(file.page_offset, builtin.page_offset);
  EXPECT_EQ(file.master_mask, builtin.master_mask);
  EXPECT_EQ(file.slave_mask, builtin.slave_mask);
  EXPECT_EQ(file.io_ns, builtin.io_ns);
  ASSERT_EQ(file.devices.size(), builtin.devices.size());
  for (int position = 0; position < 8; ++position) {
    const vpc::DeviceConfig* f = file.device_at(position);
    const vpc::DeviceConfig* b = builtin.device_at(position);
    // Both must have a device at the position or both must have none. As an assertion it ends the
    // test on a difference, so once f is known to be set, b can be used without a check of its
    // own.
    ASSERT_EQ(f == nullptr, b == nullptr) << position;
    if (!f) continue;
    EXPECT_EQ(f->kind, b->kind) << position;
    EXPECT_EQ(f->irq, b->irq) << position;
    EXPECT_EQ(f->version, b->version) << position;
    EXPECT_EQ(f->record, b->record) << position;
  }
}

TEST(ExampleMachines, EveryKindHasAllThreeKinds) {
  MachineConfig m = load_example("every_kind.toml");
  // One slot per kind, indexed by the enum's value. A further DeviceKind would need a larger array
  // and a further term in the check below.
  bool seen[3] = {};
  for (const vpc::DeviceConfig& d : m.devices) seen[static_cast<int>(d.kind)] = true;
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(ExampleMachines, FaultsSetsFaults) {
  MachineConfig m = load_example("faults.toml");
  // One fault on one device is enough. The seed is left out of the condition, as it causes no
  // damage while the error rate is 0.
  bool any = false;
  for (const vpc::DeviceConfig& d : m.devices)
    any = any || d.faults.frame_error_rate > 0 || !d.faults.replies.empty() ||
          d.faults.stop_after_exchanges > 0 || d.faults.stuck_busy;
  EXPECT_TRUE(any);
}

}  // namespace
