// SPDX-License-Identifier: GPL-2.0-or-later
// vulm-mkboot never destroys what it is given and never blocks on it: its
// output is held against every input and refused when it is one of them, a
// device, a folder or a FIFO, its folder is checked before anything is
// built, its inputs are regular files, and names that begin with a dash
// are names. Every case here ends before a kernel is needed; the whole
// build is the boot stage's (tests/boot).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/vulm_boot_init_words.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

const std::string kBin = VULM_BINARY_DIR;

struct Ran {
  int status;  // -1: ended by a signal (the time limit's KILL included)
  std::string err;
};

int shell(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A folder with a firmware file that is no example, a copy of the shipped
// example, a fake static vulm-hw and launcher, and a kernel package that is
// none: far enough for every check that comes before the kernel.
class MkBoot : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(VULM_SOURCE_DIR) / "examples/v106.vrd", path("v106.vrd"));
    ASSERT_EQ(shell("cd " + dir_.str() + " && " + kBin + "/mkvrd unpack v106.vrd -o image.bin && " +
                    kBin + "/mkvrd pack image.bin -o v107.vrd --version 1.07 --flash-id 0x5441" +
                    " >/dev/null"),
              0);
    dir_.write("hw", "#!/bin/sh\n");
    dir_.write("init", "#!/bin/sh\n");
    fs::permissions(path("hw"), fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(path("init"), fs::perms::owner_exec, fs::perm_options::add);
    dir_.write("k.deb", "not a Debian package");
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // vulm-mkboot in the folder, with a hard time limit: a run that blocks
  // fails, never hangs.
  Ran mkboot(const std::string& args, const std::string& prefix = "") const {
    int status = shell("cd " + dir_.str() + " && " + prefix + "timeout -s KILL 60 " + kBin +
                       "/vulm-mkboot " + args + " </dev/null >/dev/null 2>" + dir_.str() + "/.err");
    return {status == 137 ? -1 : status, dir_.read(".err")};
  }
  std::string parts() const { return " --vulm-hw hw --launcher init --kernel-deb k.deb"; }

  // Nothing the run made is left in the folder (no half-made image).
  void expect_nothing_left(const std::vector<std::string>& before) const {
    EXPECT_EQ(names(), before);
  }
  // The folder's files, hidden ones included.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename() != ".err") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
};

// The output is every input in turn, by its name, through a link and as a
// hard link: refused with 1 before anything is read, the input whole.
TEST_F(MkBoot, AnOutputThatIsAnInputIsRefused) {
  fs::create_symlink("v107.vrd", path("link.vrd"));
  fs::create_hard_link(path("v107.vrd"), path("hard.vrd"));
  fs::create_symlink("hw", path("hw-link"));
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"v107.vrd -o v107.vrd", "-o v107.vrd is the firmware file v107.vrd"},
      {"v107.vrd -o link.vrd", "-o link.vrd is the firmware file v107.vrd"},
      {"v107.vrd -o hard.vrd", "-o hard.vrd is the firmware file v107.vrd"},
      {"link.vrd -o " + path("v107.vrd"),
       "-o " + path("v107.vrd") + " is the firmware file link.vrd"},
      {"v107.vrd -o k.deb --kernel-deb k.deb", "-o k.deb is the kernel package k.deb"},
      {"v107.vrd --vulm-hw hw -o hw", "-o hw is the static vulm-hw hw"},
      {"v107.vrd --vulm-hw hw -o hw-link", "-o hw-link is the static vulm-hw hw"},
      {"v107.vrd --launcher init -o init", "-o init is the launcher init"},
  };
  const std::vector<std::string> before = names();
  const std::string firmware = read_file(path("v107.vrd"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = mkboot(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vulm-mkboot: " + c.says +
                         ": the image would destroy it; give the image another name\n");
    EXPECT_EQ(read_file(path("v107.vrd")), firmware);
    EXPECT_EQ(dir_.read("k.deb"), "not a Debian package");
    EXPECT_EQ(dir_.read("hw"), "#!/bin/sh\n");
    EXPECT_TRUE(fs::is_symlink(path("link.vrd")));
    expect_nothing_left(before);
  }
}

// A device, a folder or a FIFO as the output: refused at once with what to
// do instead, and left as it was (a device node is never replaced). As
// root (CI) a block device node is made for the case an operator meets
// most, -o /dev/sdX; as another user that case is skipped.
TEST_F(MkBoot, AnOutputThatIsNoFileIsRefusedAndLeftAsItWas) {
  fs::create_directories(path("folder"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", path("null-link"));
  const std::string dd =
      "write the image to a file (-o vulm-boot.img), then copy it to the stick with\n"
      "  dd if=vulm-boot.img of=/dev/sdX bs=4M conv=fsync (check the name with lsblk first)\n";
  const std::string device =
      " is a device: vulm-mkboot writes an image file and never replaces a\n  device node; " + dd;
  struct Case {
    std::string output;
    std::string says;
    fs::file_type kind;
  };
  std::vector<Case> cases = {
      {"/dev/full", "/dev/full" + device, fs::file_type::character},
      {"null-link", "null-link" + device, fs::file_type::character},
      {"folder", "folder is a folder: name the image file in it (-o folder/vulm-boot.img)\n",
       fs::file_type::directory},
      {"fifo", "fifo is not a regular file (a FIFO or a socket): " + dd, fs::file_type::fifo},
  };
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(path("sdx").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
    cases.push_back({"sdx", "sdx" + device, fs::file_type::block});
  } else {
    std::printf("[  SKIPPED ] the block device case: only root makes a device node\n");
  }
  const std::vector<std::string> before = names();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Ran r = mkboot("v107.vrd -o " + c.output + parts());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vulm-mkboot: -o " + c.says);
    EXPECT_EQ(fs::status(dir_.path() / c.output).type(), c.kind);
    expect_nothing_left(before);
  }
  EXPECT_TRUE(fs::is_empty(path("folder")));
}

// The output's folder is checked before anything else: a missing one, and
// one this user cannot write in, end the run at once (1), before the
// firmware file is looked at (here the example, which is refused later).
// Root writes anywhere, so as root (CI) the unwritable case runs as nobody
// through setpriv; without setpriv, or where nobody cannot reach the
// script, that case is skipped.
TEST_F(MkBoot, TheOutputsFolderIsCheckedFirst) {
  Ran missing = mkboot("v106.vrd -o nowhere/boot.img" + parts());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vulm-mkboot: -o nowhere/boot.img: the folder nowhere is missing\n");

  std::string as_user;
  if (geteuid() == 0) {
    if (shell("command -v setpriv >/dev/null") != 0) {
      std::printf("[  SKIPPED ] the unwritable folder: root, and no setpriv\n");
      return;
    }
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    fs::permissions(dir_.path(), fs::perms::all);
    if (shell("cd " + dir_.str() + " && " + as_user + kBin + "/vulm-mkboot --version >/dev/null") !=
        0) {
      std::printf("[  SKIPPED ] the unwritable folder: nobody cannot run vulm-mkboot here\n");
      return;
    }
  }
  fs::create_directories(path("locked"));
  fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  Ran locked = mkboot("v106.vrd -o locked/boot.img" + parts(), as_user);
  fs::permissions(path("locked"), fs::perms::owner_all);
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err,
            "vulm-mkboot: -o locked/boot.img: cannot write in the folder locked (Permission "
            "denied)\n");
  EXPECT_TRUE(fs::is_empty(path("locked")));
}

// Inputs that are no regular files are refused at once, never read: a FIFO
// with no writer would block the build for ever.
TEST_F(MkBoot, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(path("fifo.vrd").c_str(), 0644), 0);
  fs::create_directories(path("folder"));
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"v107.vrd -o boot.img --vulm-hw hw --launcher init --kernel-deb fifo", 1,
       "fifo (the kernel package) is not a regular file"},
      {"fifo.vrd -o boot.img" + parts(), 2, "fifo.vrd (the firmware file) is not a regular file"},
      {"v107.vrd -o boot.img --vulm-hw folder --launcher init --kernel-deb k.deb", 1,
       "folder (the static vulm-hw) is not a regular file"},
      {"v107.vrd -o boot.img --vulm-hw hw --launcher /dev/zero --kernel-deb k.deb", 1,
       "/dev/zero (the launcher) is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = mkboot(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "vulm-mkboot: " + c.says + "\n");
    EXPECT_FALSE(fs::exists(path("boot.img")));
  }
}

// A firmware file whose name begins with a dash is a name to every tool:
// mkvrd checks it (the example is still refused by its contents), and the
// medium's launcher gives it to vulm-hw after "--". A file that passes
// goes on to the tools and the kernel (here: a package that is none, or a
// tool missing on this machine; status 3 either way).
TEST_F(MkBoot, NamesThatBeginWithADashAreNames) {
  fs::copy_file(path("v107.vrd"), path("-lead.vrd"));
  fs::copy_file(path("v107.vrd"), path("--help.vrd"));
  fs::copy_file(path("v106.vrd"), path("-example.vrd"));
  for (const std::string& args :
       {"-o boot.img" + parts() + " -- -lead.vrd", "-o boot.img" + parts() + " ./--help.vrd"}) {
    SCOPED_TRACE(args);
    Ran r = mkboot(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(r.err.find("is not a Debian package") != std::string::npos ||
                r.err.find(" is missing") != std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(path("boot.img")));
  }
  Ran example = mkboot("-o boot.img" + parts() + " -- -example.vrd");
  EXPECT_EQ(example.status, 2);
  EXPECT_EQ(example.err.rfind("vulm-mkboot: ./-example.vrd is an example firmware file", 0), 0u)
      << example.err;

  for (bool query : {false, true}) {
    std::vector<std::string> want = {"/bin/vulm-hw", "--end-file", "/run/end"};
    if (query) want.push_back("--query");
    want.insert(want.end(), {"--", "--help"});
    EXPECT_EQ(launcher::vulm_hw_words("/bin/vulm-hw", "/run/end", query, "--help"), want);
  }
}

// Without HOME (a service's environment) the script still starts: the
// default cache folder is only needed for a kernel it fetches.
TEST_F(MkBoot, WithoutHomeItStillStarts) {
  EXPECT_EQ(shell("env -u HOME -u XDG_CACHE_HOME " + kBin + "/vulm-mkboot --help >" + path("help") +
                  " 2>&1"),
            0);
  EXPECT_NE(dir_.read("help").find("--cache DIR"), std::string::npos) << dir_.read("help");
  Ran r = mkboot("v107.vrd -o boot.img" + parts(), "env -u HOME -u XDG_CACHE_HOME ");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err.find("unbound variable"), std::string::npos) << r.err;
}

}  // namespace
