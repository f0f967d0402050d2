// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-port-script reads its script a line at a time within bounds, never
// waits on a FIFO or a device, and where the script cannot be read whole it
// fails naming the line, never reporting a run of nothing as done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Ran {
  int status;  // -1: ended by a signal (the time limit's KILL included)
  std::string out, err;
};

// The script run on the default machine, with a hard time limit: a script
// that blocks fails, never hangs.
Ran port_script(const TempDir& dir, const std::string& script) {
  dir.write("m.toml", "");
  int rc = std::system(("timeout -s KILL 30 " + std::string(VULM_BINARY_DIR) +
                        "/vulm-port-script " + dir.str() + "/m.toml " + script + " >" + dir.str() +
                        "/out 2>" + dir.str() + "/err")
                           .c_str());
  return {WIFEXITED(rc) && WEXITSTATUS(rc) != 137 ? WEXITSTATUS(rc) : -1, dir.read("out"),
          dir.read("err")};
}

TEST(PortScript, AScriptRunsLineByLineToItsEnd) {
  TempDir dir;
  // The last line has no newline, and is run all the same.
  dir.write("s.ports", "# the status\nin 1F7 2\n\nout 1F6 A0\nin 1F7");
  Ran r = port_script(dir, dir.str() + "/s.ports");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vulm-port-script: 3 reads, 1 writes, 0 interrupts\n");
  EXPECT_EQ(r.out.rfind("# the status\n", 0), 0u) << r.out;
}

// Scripts that cannot be read whole: refused by kind before they are
// opened, or stopped at the line that is too long, one line too many, or
// a read that fails; 64 and the line named, never "0 reads" and 0.
TEST(PortScript, AScriptThatCannotBeReadWholeFailsNamingTheLine) {
  TempDir dir;
  const std::string s = dir.str() + "/";
  ASSERT_EQ(mkfifo((s + "fifo").c_str(), 0644), 0);
  fs::create_directories(s + "folder");
  dir.write("long.ports", "# a step\nin 1F7\n" + std::string(2000, 'x') + "\nin 1F7\n");
  {
    std::ofstream many(s + "many.ports");
    for (int i = 0; i < 100001; ++i) many << "# step\n";
  }
  const struct {
    std::string script;
    std::string says;
  } cases[] = {
      {s + "fifo", s + "fifo: is a FIFO, not a regular file"},
      {s + "folder", s + "folder: is a directory, not a regular file"},
      {"/dev/zero", "/dev/zero: is a device, not a regular file"},
      {s + "missing", s + "missing: cannot be opened: No such file or directory"},
      {s + "long.ports", s + "long.ports:3: a line longer than 1024 bytes"},
      {s + "many.ports", s + "many.ports:100001: more than 100000 lines"},
      // A regular file whose first read fails.
      {"/proc/self/mem", "/proc/self/mem:1: cannot be read (Input/output error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Ran r = port_script(dir, c.script);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err, "vulm-port-script: " + c.says + "\n");
  }
}

}  // namespace
