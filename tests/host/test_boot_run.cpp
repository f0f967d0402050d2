// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual PC booted from the media vulm-mkboot writes (vulm-pc --boot):
// a flash from power-on that ends as vulm-pc --com's, the starter's
// refusals of what an operator's medium or PC may lack, each on the screen
// it leaves, and the BIOS's disk services a medium reads through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/harness.h"
#include "tests/support/test_support.h"
#include "vpc/boot_disk.h"
#include "vpc/cpu/boot_services.h"
#include "vpc/cpu/dos_services.h"
#include "vpc/cpu/x86.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

const std::string kBinary = VULM_BINARY_DIR;
const std::string kStarter = kBinary + "/tools/mkboot/starter";

int shell(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}

// The media of the cases, made once: vulm-mkboot's floppy and CD, and
// floppies an operator or a fault has changed.
class Media {
 public:
  static const Media& get() {
    static Media media;
    return media;
  }
  std::string missing;  // what the media need and this machine lacks
  fs::path path(const std::string& name) const { return dir_.path() / (name + ".img"); }

 private:
  Media() {
    for (const char* tool : {"mformat", "mcopy", "faketime", "xorriso"})
      if (shell(std::string("command -v ") + tool) != 0) missing = tool;
    if (!fs::exists(VULM_COM)) missing = VULM_COM;
    if (!fs::exists(kStarter + "/starter.bin")) missing = kStarter + "/starter.bin (nasm)";
    if (!missing.empty()) return;
    fs::path d = dir_.path();
    // Firmware files that are not the example: its image packed again, and
    // one of a 1 MiB flash (2.3 MB, beyond 640 KiB).
    std::string mkvrd = kBinary + "/mkvrd";
    run(mkvrd + " unpack " + VULM_SOURCE_DIR + "/examples/v106.vrd -o " + q(d / "small.bin"));
    run(mkvrd + " pack " + q(d / "small.bin") + " -o " + q(d / "v106.vrd") +
        " --version 1.06 --flash-id 0x5441");
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 8));
    std::ofstream(d / "big.bin", std::ios::binary) << big;
    run(mkvrd + " pack " + q(d / "big.bin") + " -o " + q(d / "v200.vrd") +
        " --version 2.00 --flash-id 0x5441");
    std::string mkboot = kBinary + "/vulm-mkboot --com " + VULM_COM + " ";
    run(mkboot + q(d / "v106.vrd") + " --medium floppy -o " + q(path("floppy")));
    run(mkboot + q(d / "v200.vrd") + " --medium cd -o " + q(path("big-cd")));
    run(mkboot + q(d / "v106.vrd") + " " + q(d / "v200.vrd") + " --medium usb -o " +
        q(path("two-files")));
    changed("no-firmware", "mdel -i IMAGE ::/V106.VRD");
    changed("long-name", "mren -i IMAGE ::/V106.VRD ::/firmware-v106.vrd");
    std::ofstream(d / "VULM.COM", std::ios::binary) << std::string("\xB4\x30\xCD\x21\xC3", 5);
    changed("other-service", "mcopy -o -i IMAGE " + q(d / "VULM.COM") + " ::/VULM.COM");
    changed("damaged-chain", "true");
    clear_first_cluster(path("damaged-chain"));
    // A stick cut short after the starter: its FAT lies beyond the end.
    std::string stick = read_file(path("two-files"));
    std::ofstream(path("cut-short"), std::ios::binary) << stick.substr(0, (2048 + 16) * 512);
  }
  void run(const std::string& command) {
    if (shell(command) != 0 && missing.empty()) missing = "a run of " + command;
  }
  void changed(const std::string& name, std::string command) {
    fs::copy_file(path("floppy"), path(name), fs::copy_options::overwrite_existing);
    if (size_t at = command.find("IMAGE"); at != std::string::npos)
      command.replace(at, 5, q(path(name)));
    run("TZ=UTC " + command);
  }
  // VULM.COM's first cluster (the first file after the root directory of
  // vulm-mkboot's floppy: cluster 2) marked free in both FATs.
  static void clear_first_cluster(const fs::path& image) {
    std::string bytes = read_file(image);
    int reserved = static_cast<uint8_t>(bytes[14]) | static_cast<uint8_t>(bytes[15]) << 8;
    int per_fat = static_cast<uint8_t>(bytes[22]) | static_cast<uint8_t>(bytes[23]) << 8;
    for (int fat = 0; fat < bytes[16]; ++fat) {
      size_t at = static_cast<size_t>(reserved + fat * per_fat) * 512 + 3;  // cluster 2
      bytes[at] = 0;
      bytes[at + 1] = static_cast<char>(bytes[at + 1] & 0xF0);
    }
    std::ofstream(image, std::ios::binary) << bytes;
  }
  TempDir dir_;
};

struct Booted {
  int status = 0;
  std::string screen;  // the last screen's text rows
  std::string report;
};

Booted boot(const std::string& image, const std::string& keys, const std::string& machine = "",
            const std::string& state_dir = "") {
  TempDir out;
  host::HarnessOptions o;
  o.boot_image = Media::get().path(image).string();
  o.com_file = VULM_COM;
  o.keys = keys;
  o.quiet = true;
  o.timeout_ms = 200000000;
  o.state_dir = state_dir;
  o.screen_file = (out.path() / "last.screen").string();
  o.report_file = (out.path() / "run.json").string();
  if (!machine.empty()) {
    out.write("machine.toml", machine);
    o.machine_file = (out.path() / "machine.toml").string();
  }
  Booted b;
  b.status = host::run_harness(o);
  std::istringstream dump(read_file(o.screen_file));
  std::string line;
  for (int row = 0; row < 25 && std::getline(dump, line); ++row) b.screen += line + "\n";
  b.report = read_file(o.report_file);
  return b;
}

#define SKIP_WITHOUT_MEDIA()                                                                  \
  if (!Media::get().missing.empty())                                                          \
  GTEST_SKIP()                                                                                \
      << "the starter media cannot be made here: " << Media::get().missing                    \
      << " is missing (scripts/setup.sh host installs mtools, faketime and xorriso; the dos " \
         "preset builds vulm.com)"

// From power-on to the committed flash, as vulm-pc --com flashes it.
TEST(BootRun, TheFloppyFlashesTheDriveAsTheBinaryDoes) {
  SKIP_WITHOUT_MEDIA();
  TempDir booted_state, com_state, files;
  Booted b = boot("floppy", "2 y x@100000000", "", booted_state.str());
  EXPECT_EQ(b.status, 0) << b.screen;
  EXPECT_NE(b.screen.find(" VULM.COM ended with status 0:"), std::string::npos) << b.screen;
  EXPECT_NE(b.report.find("\"version\": \"1.06\", \"committed\": true"), std::string::npos);

  fs::copy_file(Media::get().path("floppy").parent_path() / "v106.vrd", files.path() / "V106.vrd");
  host::HarnessOptions o;
  o.com_file = VULM_COM;
  o.dir = files.str();
  o.keys = "2 y x@100000000";
  o.timeout_ms = 200000000;
  o.quiet = true;
  o.state_dir = com_state.str();
  o.words = {"V106"};
  ASSERT_EQ(host::run_harness(o), 0);
  for (const char* name : {"drive-2.flash", "drive-2.json"})
    EXPECT_EQ(read_file(booted_state.path() / name), read_file(com_state.path() / name)) << name;
}

// What the starter refuses, each on its screen, the run waiting for the key
// that restarts the PC (status 125: the script has none).
TEST(BootRun, TheStarterSaysWhatIsWrongAndWaitsForAKey) {
  SKIP_WITHOUT_MEDIA();
  const struct {
    const char* image;
    const char* machine;
    std::vector<std::string> lines;
  } cases[] = {
      {"floppy",
       "[memory]\nconventional_kib = 128\n",
       {" This PC has 128 KiB of memory below 640 KiB:",
        " the starter and VULM.COM need 160 KiB."}},
      {"big-cd",
       "[memory]\nextended_kib = 1024\n",
       {" V200.VRD is 2302051 bytes: this PC has room for 1572864 bytes",
        " (512 KiB below 640 KiB, 1024 KiB of extended memory)."}},
      {"no-firmware",
       "",
       {" No firmware file on the boot medium: copy the firmware file for your drive to"}},
      {"long-name",
       "",
       {" The firmware file \"firmware-v106.vrd\" has a long name only. VULM.COM opens"}},
      {"damaged-chain",
       "",
       {" The file system on the boot medium is damaged:",
        " a file's cluster chain leaves the volume or ends before the file does."}},
      {"cut-short",
       "",
       {" The boot medium could not be read at sector 2112:",
        " the BIOS said error 04h, sector not found."}},
      {"other-service",
       "",
       {" VULM.COM asked for int 21h function 30h (AL=00h), which this starter does",
        " not offer: the run is stopped."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Booted b = boot(c.image, "", c.machine);
    EXPECT_EQ(b.status, 125) << b.screen;
    for (const std::string& line : c.lines)
      EXPECT_NE(b.screen.find(line + "  "), std::string::npos) << line << "\n" << b.screen;
    EXPECT_NE(b.screen.find(" Press a key to restart the PC."), std::string::npos) << b.screen;
  }
}

// Two firmware files: the starter asks; the second is read through
// extended memory (VULM.COM checks all of it before the probe); the stand-in
// at 2 is no TALMERO drive, and the run ends with VULM.COM's status 4 in
// the starter's words. A key then restarts the PC: the run ends there with
// the same status.
TEST(BootRun, TheMenuTheExtendedMemoryAndTheEnd) {
  SKIP_WITHOUT_MEDIA();
  const char* machine =
      "[[device]]\nposition = 0\nkind = \"ata\"\n[[device]]\nposition = 2\nkind = \"atapi\"\n";
  for (const char* keys : {"2 2 y x@100000000", "2 2 y x@100000000 r@100000001"}) {
    SCOPED_TRACE(keys);
    Booted b = boot("two-files", keys, machine);
    EXPECT_EQ(b.status, 4) << b.screen;
    EXPECT_NE(b.screen.find(" VULM.COM ended with status 4:"), std::string::npos) << b.screen;
    EXPECT_NE(b.screen.find(" not a TALMERO drive.  "), std::string::npos);
    EXPECT_NE(b.report.find("\"end\": \"exit\""), std::string::npos) << b.report;
  }
}

// The BIOS's disk services as a medium's code calls them.
class BootServices : public ::testing::Test {
 protected:
  BootServices()
      : disk_(vpc::BootDisk::from_bytes(floppy(), "floppy")),
        machine_(vpc::MachineConfig::default_machine()),
        cpu_(machine_),
        dos_(machine_, cpu_),
        bios_(machine_, cpu_, dos_, disk_) {
    scope_ = std::make_unique<vpc::CurrentMachine>(machine_);
    bios_.power_on();
  }
  static std::vector<uint8_t> floppy() {
    std::vector<uint8_t> b(1474560);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i / 512);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
  }
  // int 13h with these registers: AH, CF.
  std::pair<int, bool> int13(uint16_t ax, uint16_t cx, uint16_t dx, uint16_t es, uint16_t bx) {
    for (auto [r, v] : {std::pair{vpc::CpuReg::Ax, ax},
                        {vpc::CpuReg::Cx, cx},
                        {vpc::CpuReg::Dx, dx},
                        {vpc::CpuReg::Es, es},
                        {vpc::CpuReg::Bx, bx}})
      cpu_.set_reg(r, v);
    bios_.serve(0x13);
    return {cpu_.reg(vpc::CpuReg::Ax) >> 8, (cpu_.reg(vpc::CpuReg::Flags) & 1) != 0};
  }
  vpc::BootDisk disk_;
  vpc::Machine machine_;
  vpc::Cpu cpu_;
  vpc::DosServices dos_;
  vpc::BootServices bios_;
  std::unique_ptr<vpc::CurrentMachine> scope_;
};

TEST_F(BootServices, AFloppyReadsWithinATrackNeverAcross64KiBAndNeverWrites) {
  const struct {
    const char* what;
    uint16_t ax, cx, dx, es, bx;
    int status;
  } cases[] = {
      {"sector 2 of cylinder 1, head 1", 0x0201, 0x0102, 0x0100, 0x1000, 0x0000, 0x00},
      {"a whole track", 0x0212, 0x0001, 0x0000, 0x1000, 0x0000, 0x00},
      {"past the track's end", 0x0202, 0x0012, 0x0000, 0x1000, 0x0000, 0x04},
      {"sector 0", 0x0201, 0x0000, 0x0000, 0x1000, 0x0000, 0x04},
      {"cylinder 80", 0x0201, 0x5001, 0x0000, 0x1000, 0x0000, 0x04},
      {"across 64 KiB", 0x0202, 0x0001, 0x0000, 0x1000, 0xFE00, 0x09},
      {"drive 1, not there", 0x0201, 0x0001, 0x0001, 0x1000, 0x0000, 0x01},
      {"a write", 0x0301, 0x0001, 0x0000, 0x1000, 0x0000, 0x03},
      {"an EDD write", 0x4300, 0x0000, 0x0000, 0x1000, 0x0000, 0x03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [status, carry] = int13(c.ax, c.cx, c.dx, c.es, c.bx);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(carry, c.status != 0);
  }
  // The read of sector 2, cylinder 1, head 1: LBA (1 * 2 + 1) * 18 + 1 = 55.
  int13(0x0201, 0x0102, 0x0100, 0x2000, 0x0000);
  EXPECT_EQ(machine_.memory.read8(0x2000, 0), 55);
  EXPECT_EQ(machine_.memory.read8(0x2000, 511), 55);
}

TEST_F(BootServices, ExtendedMemoryTakesAndGivesBackWhatIsCopied) {
  // A descriptor table at 0000:0500: from 3000:0000 to 1 MiB + 64 KiB, 8 words.
  auto descriptor = [&](int at, uint32_t base) {
    machine_.memory.write16(0, static_cast<uint16_t>(0x500 + at), 0xFFFF);
    machine_.memory.write16(0, static_cast<uint16_t>(0x502 + at), static_cast<uint16_t>(base));
    machine_.memory.write8(0, static_cast<uint16_t>(0x504 + at), static_cast<uint8_t>(base >> 16));
    machine_.memory.write8(0, static_cast<uint16_t>(0x505 + at), 0x93);
    machine_.memory.write8(0, static_cast<uint16_t>(0x507 + at), static_cast<uint8_t>(base >> 24));
  };
  auto move = [&](uint32_t from, uint32_t to, uint16_t words) {
    descriptor(0x10, from);
    descriptor(0x18, to);
    cpu_.set_reg(vpc::CpuReg::Ax, 0x8700);
    cpu_.set_reg(vpc::CpuReg::Cx, words);
    cpu_.set_reg(vpc::CpuReg::Es, 0);
    cpu_.set_reg(vpc::CpuReg::Si, 0x500);
    bios_.serve(0x15);
    return (cpu_.reg(vpc::CpuReg::Flags) & 1) == 0 && (cpu_.reg(vpc::CpuReg::Ax) >> 8) == 0;
  };
  for (int i = 0; i < 16; ++i) machine_.memory.write8(0x3000, static_cast<uint16_t>(i), 0xA0 + i);
  ASSERT_TRUE(move(0x30000, 0x110000, 8));
  ASSERT_TRUE(move(0x110000, 0x40000, 8));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(machine_.memory.read8(0x4000, static_cast<uint16_t>(i)), 0xA0 + i) << i;
  cpu_.set_reg(vpc::CpuReg::Ax, 0x8800);
  bios_.serve(0x15);
  EXPECT_EQ(cpu_.reg(vpc::CpuReg::Ax), 15360);
  // Beyond the PC's memory: no PC could, the run stops naming it.
  move(0x30000, 0x100000 + 15360 * 1024 - 8, 8);
  EXPECT_NE(cpu_.stop_message().find("beyond the PC's 15360 KiB of extended memory"),
            std::string::npos)
      << cpu_.stop_message();
}

}  // namespace
