// SPDX-License-Identifier: GPL-2.0-or-later
// The one way a file from outside is opened and read: only a regular file,
// never waited on, refused by its kind with its path named, read with a
// bound, closed when its owner goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/regular_file.h"

namespace {

namespace fs = std::filesystem;
using vpc::FileKind;
using vpc::FinalLink;
using vpc::RegularFile;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vulm-regular-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

bool fd_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Every kind of entry, looked at through a name and (for the links) both
// ways of treating a final symbolic link.
TEST(RegularFile, OnlyARegularFileOpensAndTheRestIsNamedByKind) {
  Scratch dir;
  dir.write("plain", "twelve bytes");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(dir / "plain", dir / "link-to-plain");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  const struct {
    std::string path;
    FinalLink link;
    FileKind kind;  // kRegular: it opens
    std::string why;
  } cases[] = {
      {(dir / "plain").string(), FinalLink::kRefuse, FileKind::kRegular, ""},
      {(dir / "link-to-plain").string(), FinalLink::kFollow, FileKind::kRegular, ""},
      {(dir / "link-to-plain").string(), FinalLink::kRefuse, FileKind::kSymbolicLink,
       "is a symbolic link, not a regular file"},
      {(dir / "folder").string(), FinalLink::kFollow, FileKind::kDirectory,
       "is a directory, not a regular file"},
      // A FIFO without a writer: refused at once, never waited on.
      {(dir / "fifo").string(), FinalLink::kFollow, FileKind::kFifo,
       "is a FIFO, not a regular file"},
      {(dir / "link-to-fifo").string(), FinalLink::kFollow, FileKind::kFifo,
       "is a FIFO, not a regular file"},
      {(dir / "link-to-fifo").string(), FinalLink::kRefuse, FileKind::kSymbolicLink,
       "is a symbolic link, not a regular file"},
      {"/dev/null", FinalLink::kFollow, FileKind::kDevice, "is a device, not a regular file"},
      {socket_path, FinalLink::kFollow, FileKind::kSocket, "is a socket, not a regular file"},
      {(dir / "none").string(), FinalLink::kFollow, FileKind::kUnknown,
       "cannot be opened: No such file or directory"},
      {(dir / "dangling").string(), FinalLink::kFollow, FileKind::kUnknown,
       "cannot be opened: No such file or directory"},
      {(dir / "plain/below").string(), FinalLink::kFollow, FileKind::kUnknown,
       "cannot be opened: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RegularFile file = RegularFile::open(c.path, c.link);
    EXPECT_EQ(file.kind(), c.kind);
    EXPECT_EQ(file.is_open(), c.kind == FileKind::kRegular);
    EXPECT_EQ(file.why(), c.why);
    if (!file.is_open()) {
      EXPECT_EQ(file.message(), c.path + ": " + c.why);
    }
    EXPECT_EQ(file.missing(), c.why.find("No such file") != std::string::npos);
    if (file.is_open()) {
      EXPECT_EQ(file.size(), 12u);
      // Opened for reading only, and not to be handed to a child.
      EXPECT_EQ(::fcntl(file.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
      EXPECT_TRUE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC);
    }
  }
  ::close(sock);
}

// An entry of a folder held open, named in messages by the path given.
TEST(RegularFile, OpensAnEntryOfAFolderHeldOpen) {
  Scratch dir;
  dir.write("drive-2.json", "{}\n");
  fs::create_symlink(dir / "drive-2.json", dir / "drive-3.json");
  vpc::FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  RegularFile file =
      RegularFile::open_in(folder.get(), "drive-2.json", "state/drive-2.json", FinalLink::kRefuse);
  ASSERT_TRUE(file.is_open());
  std::string text;
  EXPECT_EQ(file.read_all(text, 100), RegularFile::ReadAll::kDone);
  EXPECT_EQ(text, "{}\n");
  RegularFile link =
      RegularFile::open_in(folder.get(), "drive-3.json", "state/drive-3.json", FinalLink::kRefuse);
  EXPECT_EQ(link.message(), "state/drive-3.json: is a symbolic link, not a regular file");
}

// The bound holds whatever the size said at the open: a file at the bound
// is read whole, one byte more is too large, and so is a file that grew
// after it was opened.
TEST(RegularFile, ReadAllKeepsItsBound) {
  Scratch dir;
  const struct {
    const char* what;
    size_t length;
    size_t grows_by;  // bytes appended after the open
    size_t limit;
    RegularFile::ReadAll result;
    size_t held;  // bytes in the text afterwards
  } cases[] = {
      {"empty", 0, 0, 10, RegularFile::ReadAll::kDone, 0},
      {"below the bound", 9, 0, 10, RegularFile::ReadAll::kDone, 9},
      {"at the bound", 10, 0, 10, RegularFile::ReadAll::kDone, 10},
      {"one byte over", 11, 0, 10, RegularFile::ReadAll::kTooLarge, 11},
      {"far over", 1 << 20, 0, 10, RegularFile::ReadAll::kTooLarge, 11},
      {"grew past the bound", 4, 100, 10, RegularFile::ReadAll::kTooLarge, 11},
      {"grew within the bound", 4, 5, 10, RegularFile::ReadAll::kDone, 9},
      {"large, within a large bound", 300000, 70000, 1 << 20, RegularFile::ReadAll::kDone, 370000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes(c.length, 'a');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    dir.write("f", bytes);
    RegularFile file = RegularFile::open(dir / "f");
    ASSERT_TRUE(file.is_open());
    if (c.grows_by > 0) {
      std::ofstream(dir / "f", std::ios::binary | std::ios::app) << std::string(c.grows_by, 'z');
      bytes += std::string(c.grows_by, 'z');
    }
    std::string text = "left over";
    EXPECT_EQ(file.read_all(text, c.limit), c.result);
    EXPECT_EQ(text, bytes.substr(0, c.held));
  }
}

TEST(RegularFile, ADescriptorClosesWithItsOwner) {
  Scratch dir;
  dir.write("f", "x");
  int fd = -1;
  {
    RegularFile file = RegularFile::open(dir / "f");
    fd = file.fd();
    ASSERT_TRUE(fd_open(fd));
    RegularFile moved = std::move(file);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(fd_open(fd));
  }
  EXPECT_FALSE(fd_open(fd));

  vpc::FileDescriptor owner(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
  int kept = owner.release();
  EXPECT_FALSE(owner.valid());
  EXPECT_TRUE(fd_open(kept));
  owner.reset(kept);
  owner.reset();
  EXPECT_FALSE(fd_open(kept));
}

}  // namespace
