// SPDX-License-Identifier: GPL-2.0-or-later
// The example firmware never reaches a real drive: mkvrd pack --example
// marks a file (bytes 10-17 of its checksum line), mkvrd check reports it,
// vulm-hw refuses it before it touches a port, and vulm sends it as any
// other file on the virtual PC.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/firmware_layout.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

const std::string kExample = std::string(VULM_SOURCE_DIR) + "/examples/v106.vrd";

struct Command {
  int status;
  std::string out, err;
};

Command shell(const TempDir& dir, const std::string& command) {
  int rc =
      std::system(("cd " + dir.str() + " && " + command + " >stdout.txt 2>stderr.txt").c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, dir.read("stdout.txt"), dir.read("stderr.txt")};
}

const std::string kMkvrd = std::string(VULM_BINARY_DIR) + "/mkvrd";

TEST(ExampleFirmware, PackMarksItCheckReportsItAndTheImageIsTheSame) {
  TempDir dir;
  ASSERT_EQ(shell(dir, kMkvrd + " unpack " + kExample + " -o image.bin").status, 0);
  const std::string pack = kMkvrd + " pack image.bin --version 1.06 --flash-id 0x5441 -o ";
  ASSERT_EQ(shell(dir, pack + "plain.vrd").status, 0);
  ASSERT_EQ(shell(dir, pack + "example.vrd --example").status, 0);
  ASSERT_EQ(shell(dir, pack + "example-dos.vrd --example --crlf").status, 0);
  // The shipped example is what pack --example writes.
  EXPECT_EQ(dir.read("example.vrd"), read_file(kExample));

  Command plain = shell(dir, kMkvrd + " check plain.vrd");
  Command example = shell(dir, kMkvrd + " check example.vrd");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(example.status, 0);
  EXPECT_EQ(plain.out.find("example"), std::string::npos) << plain.out;
  EXPECT_EQ(example.out.substr(0, plain.out.size() + 2),
            "example.vrd" + plain.out.substr(std::string("plain.vrd").size()));
  EXPECT_EQ(example.out.substr(plain.out.size() + 2),
            "example: yes, made-up bytes for the virtual PC (its checksum line says EXAMPLE!);\n"
            "  vulm-hw and vulm-mkboot refuse it: never send it to a real drive\n");

  // Only line 2 differs, and its image and sum do not.
  ASSERT_EQ(shell(dir, kMkvrd + " unpack example.vrd -o back.bin").status, 0);
  EXPECT_EQ(dir.read("back.bin"), dir.read("image.bin"));
  EXPECT_EQ(shell(dir, "diff plain.vrd example.vrd | grep -c '^[<>]'").out, "2\n");
}

// The marker is read from line 2 as the program reads text: carriage
// returns dropped, 0x1A ending the file.
TEST(ExampleFirmware, MarkerIsFoundInLineTwoAlone) {
  const std::string header = "5652010054410106000C0000\n";
  const std::string marked = "565202000000000000184558414D504C4521000000000000";
  const std::string zero = "565202000000000000180000000000000000000000000000";
  const struct {
    std::string text;
    bool example;
  } cases[] = {
      {header + marked + "\n5652030000000000000C0000\n", true},
      {header + marked, true},  // no line feed after it
      {"5652010054410106000C0000\r\n" + marked + "\r\n", true},
      {header + zero + "\n", false},
      {marked + "\n" + zero + "\n", false},         // line 1 is not the checksum line
      {header + "\x1A" + marked + "\n", false},     // after the end of the text
      {header + marked.substr(0, 30), false},       // too short to hold it
      {header + "4558414D504C4521" + "\n", false},  // not at bytes 10-17
      {header + "565202000000000000184558414d504c4521000000000000\n", false},  // lower case
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mkvrd::marks_example(c.text), c.example);
  }
}

// vulm-hw refuses the example before it looks at any channel or port.
TEST(ExampleFirmware, VulmHwRefusesItBeforeAnyPort) {
  TempDir dir;
  fs::copy_file(kExample, dir.path() / "v106.vrd");
  const std::string hw = std::string(VULM_BINARY_DIR) + "/vulm-hw";
  Command refused = shell(dir, hw + " v106");
  EXPECT_EQ(refused.status, 64);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "vulm-hw: v106.vrd is an example firmware file (its checksum line says EXAMPLE!): "
            "made-up\n"
            "  bytes that would ruin a real drive, so vulm-hw does not send it. Use the\n"
            "  firmware file made for your drive (--query reads the drive's version with any\n"
            "  file, as it sends nothing).\n");
  EXPECT_EQ(shell(dir, hw + " --position 2 v106 dbg").status, 64);
  Command help = shell(dir, hw + " --help");
  EXPECT_NE(help.out.find("--example-on-emulator"), std::string::npos);
}

// --query sends nothing, so it reads the drive's version with any file, the
// example too: the example check lets it by, and vulm-hw goes on to where
// it stops next here (the ports need root). As root (CI) it runs as nobody
// through setpriv, so that no real port is ever reached; without setpriv,
// or where nobody cannot run it, the test is skipped.
TEST(ExampleFirmware, VulmHwQueriesTheDriveWithIt) {
  TempDir dir;
  fs::copy_file(kExample, dir.path() / "v106.vrd");
  const std::string hw = std::string(VULM_BINARY_DIR) + "/vulm-hw";
  std::string as_user;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv";
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    if (shell(dir, as_user + hw + " --version").status != 0)
      GTEST_SKIP() << "nobody (uid 65534) cannot run " << hw;
  }
  Command query = shell(dir, as_user + hw + " --query v106");
  EXPECT_EQ(query.status, 64);
  EXPECT_EQ(query.err,
            "vulm-hw: the real IDE ports need root: run it as root (for example with sudo).\n");
}

}  // namespace
