// SPDX-License-Identifier: GPL-2.0-or-later
// The files a program reads on the virtual PC, and the DOS names a guest
// binary may open them by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vpc/dos/files.h"
#include "vpc/dos/names.h"

namespace {

namespace fs = std::filesystem;

// Checks the name filter on its own, then drives a file table through integer handles: open gives
// a handle, and seek, read, length and close take it. The file tests work on real files in a
// temporary folder that lives as long as the test's scope. Each of them declares the folder before
// the table, so the table is destroyed first and the folder is deleted after it.
class Folder {
 public:
  Folder() {
    // A writable array, since mkdtemp puts the name it made in place of the X's.
    char name[] = "/tmp/vulm-dos-files-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are in the file before the path is returned.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The limits are tested from both sides: 12345678.123 fills eight and three and is taken, one
// character more in either part is refused. Device names are refused in either case and with an
// extension (con.txt), but only as the whole base name: CONS passes.
TEST(DosNames, OnlyEightThreeNamesOfDosCharactersInTheFolder) {
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"V106.VRD", true},
      {"v106.vrd", true},
      {"A", true},
      {"12345678.123", true},
      {"$A!B~C_{.}()", true},
      {"F-1@2^3`.&'#", true},
      {"123456789", false},
      {"12345678.1234", false},
      {"", false},
      {".VRD", false},
      {"V106.", false},
      {"A.B.C", false},
      {"..", false},
      {"../V106.VRD", false},
      {"..\\V106.VRD", false},
      {"SUB/V106.VRD", false},
      {"SUB\\V106.VRD", false},
      {"/etc/passwd", false},
      {"C:V106.VRD", false},
      {"C:\\V106.VRD", false},
      {"V 106.VRD", false},
      {"V*.VRD", false},
      {"V?.VRD", false},
      {"A+B", false},
      {"A=B", false},
      {"A;B", false},
      {"A,B", false},
      {"A\"B", false},
      {"A<B", false},
      {"A|B", false},
      {"\x82T\xE9.VRD", false},
      {"CON", false},
      {"con.txt", false},
      {"NUL", false},
      {"Prn", false},
      {"AUX.VRD", false},
      {"COM1", false},
      {"LPT3.X", false},
      {"CLOCK$", false},
      {"COM5", true},
      {"CONS", true},
      {"LPT", true},
  };
  for (const auto& c : cases) EXPECT_EQ(vpc::is_dos_file_name(c.name), c.taken) << c.name;
}

TEST(DosFiles, ASeekPastTheEndReadsNothing) {
  Folder dir;
  fs::path file = dir.write("f.txt", "hello");
  vpc::DosFiles files;
  int h = files.open(file);
  ASSERT_GE(h, 0);
  char buffer[0x200];
  // A filler that does not occur in the file, so a stray copy into the first byte would show.
  std::memset(buffer, 'z', sizeof buffer);
  // From the end itself (5) to the largest int32_t; seek returns the position asked for, not one
  // cut back to the length.
  for (int32_t position : {5, 6, 0x1000, 0x7FFFFFFF}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(files.seek(h, 0, position), position);
    EXPECT_EQ(files.read(h, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer[0], 'z') << "nothing copied";
  }
  // Origin 2 counts from the end: 5 - 2 = 3, which leaves the two bytes "lo" to read.
  EXPECT_EQ(files.seek(h, 2, -2), 3) << "from the end";
  EXPECT_EQ(files.read(h, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "lo");
  // Origin 1 counts from the current position, 5 after the read above, so the target would be -5.
  EXPECT_EQ(files.seek(h, 1, -10), -1) << "before the start";
  EXPECT_EQ(files.seek(h, 3, 0), -1) << "no such origin";
}

TEST(DosFiles, AHandleNotOpenIsRefusedEverywhere) {
  Folder dir;
  vpc::DosFiles files;
  int h = files.open(dir.write("f.txt", "x"));
  files.close(h);
  char buffer[4];
  // One handle that was valid until its close, then a negative, a small and a huge number that
  // open did not give out; h is closed a second time below.
  for (int handle : {h, -1, 7, 1 << 30}) {
    EXPECT_FALSE(files.is_open(handle));
    EXPECT_EQ(files.read(handle, buffer, 4), -1);
    EXPECT_EQ(files.seek(handle, 0, 0), -1);
    EXPECT_EQ(files.length(handle), -1);
    files.close(handle);  // nothing to do, and no harm
  }
}

}  // namespace
