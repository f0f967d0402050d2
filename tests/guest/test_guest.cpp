// SPDX-License-Identifier: GPL-2.0-or-later
// A DOS binary run by the virtual PC stays inside it, whatever the binary
// does: small hand-made .COM programs ask the DOS services for what no DOS
// gives (names out of the folder, positions past a file's end, handles not
// open, text without its end, endless output), compute for ever, fault,
// and crash the CPU emulator; each run ends as an emulator would end it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cpu/com_run.h"
#include "tests/support/test_support.h"
#include "vpc/cpu/dos_services.h"
#include "vpc/cpu/x86.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// ---- writing small programs ----

// A .COM program: code from 0100h, data from kData (0200h) on.
class Program {
 public:
  static constexpr uint16_t kData = 0x200;

  Program& bytes(std::initializer_list<uint8_t> b) {
    code_.insert(code_.end(), b);
    return *this;
  }
  Program& mov_ax(uint16_t v) { return bytes({0xB8, lo(v), hi(v)}); }
  Program& mov_bx(uint16_t v) { return bytes({0xBB, lo(v), hi(v)}); }
  Program& mov_cx(uint16_t v) { return bytes({0xB9, lo(v), hi(v)}); }
  Program& mov_dx(uint16_t v) { return bytes({0xBA, lo(v), hi(v)}); }
  Program& int_(uint8_t n) { return bytes({0xCD, n}); }
  Program& dos(uint16_t ax) { return mov_ax(ax).int_(0x21); }
  // Exit with AL as the status.
  Program& exit_al() { return bytes({0xB4, 0x4C}).int_(0x21); }
  // On carry, exit with AL (the DOS error code) as the status.
  Program& exit_on_carry() { return bytes({0x73, 0x04, 0xB4, 0x4C, 0xCD, 0x21}); }
  // Text in the data area at offset (from kData).
  Program& data(uint16_t offset, const std::string& text) {
    if (data_.size() < offset + text.size()) data_.resize(offset + text.size(), 0);
    std::copy(text.begin(), text.end(), data_.begin() + offset);
    return *this;
  }
  std::vector<uint8_t> image() const {
    EXPECT_LE(code_.size(), size_t{kData - 0x100}) << "the code runs into the data";
    std::vector<uint8_t> out = code_;
    out.resize(kData - 0x100, 0x90);
    out.insert(out.end(), data_.begin(), data_.end());
    if (data_.empty()) out.resize(code_.size());
    return out;
  }
  std::string text() const {
    std::vector<uint8_t> b = image();
    return std::string(b.begin(), b.end());
  }

 private:
  static uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v); }
  static uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
  std::vector<uint8_t> code_;
  std::vector<uint8_t> data_;
};

struct GuestRun {
  host::RunOutcome outcome;
  std::string stdout_text, stdout_tail;
  uint64_t stdout_bytes = 0;
  std::vector<std::string> refused_files;
  std::string trace;
  uint64_t virtual_ms = 0;
};

struct Options {
  std::string dir;
  std::string keys;
  uint64_t timeout_ms = 60000;
  vpc::ClockMode clock = vpc::ClockMode::Virtual;
  std::function<void(vpc::Machine&)> before;  // e.g. a request raised
};

// The program run in this process on a fresh default machine.
GuestRun run(const Program& p, const Options& o = {}) {
  GuestRun r;
  TempDir scratch;
  std::string trace_path = (scratch.path() / "t.trace").string();
  std::FILE* trace_out = std::fopen(trace_path.c_str(), "w");
  {
    vpc::Trace trace(trace_out);
    vpc::Machine m(vpc::MachineConfig::default_machine(), o.clock);
    m.set_trace(&trace);
    if (!o.dir.empty()) m.set_directory(o.dir);
    m.set_deadline_ms(o.timeout_ms);
    for (const vpc::TimedKey& k : vpc::parse_key_script(o.keys)) m.keyboard.push(k);
    if (o.before) o.before(m);
    host::ComImage image;
    image.bytes = p.image();
    r.outcome = host::run_com(m, image, {});
    r.stdout_text = m.stdout_text;
    r.stdout_tail = m.stdout_tail();
    r.stdout_bytes = m.stdout_bytes();
    r.refused_files = m.refused_files;
    r.virtual_ms = m.clock.now_ms();
    m.set_trace(nullptr);
  }
  std::fclose(trace_out);
  r.trace = scratch.read("t.trace");
  return r;
}

// A folder with IN.TXT ("hello"), a subfolder, links in and out of it, and
// a file outside it.
struct Disk {
  TempDir root;
  fs::path folder = root.path() / "disk";
  Disk() {
    fs::create_directories(folder / "SUB");
    std::ofstream(folder / "IN.TXT") << "hello";
    std::ofstream(folder / "SUB" / "IN.TXT") << "below";
    std::ofstream(root.path() / "OUT.TXT") << "secret";
    fs::create_symlink(root.path() / "OUT.TXT", folder / "LINKOUT.TXT");
    fs::create_symlink("IN.TXT", folder / "LINKIN.TXT");
  }
};

// Opens the name at DS:kData for reading and exits with 0, or the DOS error.
Program open_name(const std::string& name, uint16_t ax = 0x3D00) {
  Program p;
  p.mov_dx(Program::kData).dos(ax).exit_on_carry().mov_ax(0).exit_al();
  return p.data(0, name);
}

TEST(GuestFiles, TheFolderIsTheWholeDisk) {
  Disk disk;
  const struct {
    std::string name;
    int status;  // 0 opened, else the DOS error
  } cases[] = {
      {"IN.TXT", 0},      {"LINKIN.TXT", 0},  {"../OUT.TXT", 2},
      {"..\\OUT.TXT", 2}, {"LINKOUT.TXT", 2}, {"/etc/passwd", 2},
      {"C:IN.TXT", 2},    {"SUB\\IN.TXT", 2}, {"SUB/IN.TXT", 2},
      {"SUB", 2},         {"CON", 2},         {"NUL.TXT", 2},
      {"MISSING.TXT", 2}, {"TOOLONGNAME", 2}, {std::string(200, 'A'), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuestRun r = run(open_name(c.name), {disk.folder.string()});
    EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit) << r.outcome.stop_message;
    EXPECT_EQ(r.outcome.status, c.status);
  }
  // The disk is read only: an open for writing is refused, a bad mode too.
  EXPECT_EQ(run(open_name("IN.TXT", 0x3D01), {disk.folder.string()}).outcome.status, 5);
  EXPECT_EQ(run(open_name("IN.TXT", 0x3D02), {disk.folder.string()}).outcome.status, 5);
  EXPECT_EQ(run(open_name("IN.TXT", 0x3D03), {disk.folder.string()}).outcome.status, 0x0C);
}

// DOS names are the same whatever their letter case: a name finds the
// folder's file in any spelling (a file copied from a DOS disk keeps its
// capitals), and two files DOS could not tell apart are refused, both named.
TEST(GuestFiles, NamesMatchWhateverTheirLetterCase) {
  Disk disk;
  for (const char* name : {"in.txt", "In.Txt", "IN.TXT", "linkin.txt"}) {
    SCOPED_TRACE(name);
    GuestRun r = run(open_name(name), {disk.folder.string()});
    EXPECT_EQ(r.outcome.status, 0) << r.outcome.stop_message;
  }
  EXPECT_EQ(run(open_name("linkout.txt"), {disk.folder.string()}).outcome.status, 2);
  std::ofstream(disk.folder / "in.txt") << "another";
  GuestRun twice = run(open_name("In.txt"), {disk.folder.string()});
  EXPECT_EQ(twice.outcome.status, 2);
  EXPECT_EQ(twice.refused_files,
            std::vector<std::string>{"In.txt matches files that differ only in letter case, "
                                     "IN.TXT and in.txt: DOS has one name for them (rename or "
                                     "remove one)"});
}

// Opens IN.TXT, moves to CX:DX with AL's method, reads 200h bytes to
// DS:0400h and exits with AL = the count read (or the error).
Program read_at(uint16_t method, uint16_t cx, uint16_t dx) {
  Program p;
  p.mov_dx(Program::kData).dos(0x3D00).exit_on_carry();
  p.bytes({0x89, 0xC3});  // mov bx,ax: the handle
  p.mov_cx(cx).mov_dx(dx).dos(static_cast<uint16_t>(0x4200 | method)).exit_on_carry();
  p.mov_cx(0x200).mov_dx(0x400).dos(0x3F00).exit_on_carry().exit_al();
  return p.data(0, "IN.TXT");
}

TEST(GuestFiles, ReadsStayWithinTheFile) {
  Disk disk;
  const struct {
    uint16_t method, cx, dx;
    int status;  // bytes read, or the error
  } cases[] = {
      {0, 0, 0, 5},            // all of "hello"
      {0, 0, 3, 2},            // "lo"
      {0, 0, 5, 0},            // at the end
      {0, 0, 0x1000, 0},       // past the end
      {0, 0x7FFF, 0, 0},       // far past the end
      {2, 0xFFFF, 0xFFFE, 2},  // two before the end
      {1, 0xFFFF, 0xFFFF, 1},  // before the start: error 1
      {3, 0, 0, 1},            // no such method
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.cx << ":" << c.dx);
    GuestRun r = run(read_at(c.method, c.cx, c.dx), {disk.folder.string()});
    EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit) << r.outcome.stop_message;
    EXPECT_EQ(r.outcome.status, c.status);
  }
}

// DX:AX is the new position: a file of 70000 bytes (11170h) ends at DX 1.
TEST(GuestFiles, ASeekGivesThePositionInDxAndAx) {
  Disk disk;
  std::ofstream(disk.folder / "BIG.DAT") << std::string(70000, 'x');
  Program p;
  p.mov_dx(Program::kData).dos(0x3D00).exit_on_carry();
  p.bytes({0x89, 0xC3});  // mov bx,ax
  p.mov_cx(0).mov_dx(0).dos(0x4202).exit_on_carry();
  p.bytes({0x3D, 0x70, 0x11});        // cmp ax,1170h
  p.bytes({0x88, 0xD0});              // mov al,dl: exit with DX's low byte
  p.bytes({0x74, 0x02, 0xB0, 0xFF});  // unless AX was not 1170h: then FFh
  p.exit_al();
  p.data(0, "BIG.DAT");
  GuestRun r = run(p, {disk.folder.string()});
  EXPECT_EQ(r.outcome.status, 1) << "DX of the position 70000";
}

// A read that succeeds clears the carry flag, whatever it was before.
TEST(GuestFiles, ASuccessfulReadClearsTheCarry) {
  Disk disk;
  Program p;
  p.mov_dx(Program::kData).dos(0x3D00).exit_on_carry();
  p.bytes({0x89, 0xC3});                                   // mov bx,ax
  p.mov_cx(2).mov_dx(0x400).mov_ax(0x3F00).bytes({0xF9});  // stc
  p.int_(0x21).bytes({0x72, 0x07});                        // jc: exit 63h
  p.mov_ax(0).exit_al();
  p.mov_ax(0x4C63).int_(0x21);  // carry left set: exit 63h
  p.data(0, "IN.TXT");
  GuestRun r = run(p, {disk.folder.string()});
  EXPECT_EQ(r.outcome.status, 0);
}

TEST(GuestFiles, HandlesNotOpenAreError6) {
  Disk disk;
  const struct {
    const char* what;
    uint16_t ax;
    uint16_t bx;
    int status;
  } cases[] = {
      {"read", 0x3F00, 0x63, 6},      {"write", 0x4000, 0x63, 6}, {"close", 0x3E00, 0x63, 6},
      {"seek", 0x4200, 0x63, 6},      {"ioctl", 0x4400, 0x63, 6}, {"read stdin", 0x3F00, 0, 5},
      {"write a file", 0x4000, 5, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program p;
    p.mov_bx(c.bx).mov_cx(1).mov_dx(0x400).dos(c.ax).exit_on_carry().mov_ax(0).exit_al();
    GuestRun r = run(p, {disk.folder.string()});
    EXPECT_EQ(r.outcome.end, vpc::EndKind::Exit) << r.outcome.stop_message;
    EXPECT_EQ(r.outcome.status, c.status);
  }
}

TEST(GuestFiles, AtMostFifteenFilesOpenAtOnce) {
  Disk disk;
  Program p;
  p.mov_cx(16);
  // again: push cx; open; pop cx; jc out; loop again; exit 0; out: exit AL
  p.bytes({0x51}).mov_dx(Program::kData).dos(0x3D00).bytes({0x59, 0x72, 0x09, 0xE2, 0xF2});
  p.mov_ax(0).exit_al();
  p.exit_al();
  p.data(0, "IN.TXT");
  GuestRun r = run(p, {disk.folder.string()});
  EXPECT_EQ(r.outcome.status, 4) << "too many open files";
}

// ---- guest faults: the run stops, naming the call and what was wrong ----

TEST(GuestFaults, WhatNoDosCouldDoStopsTheRun) {
  Program no_end;  // a text with no $ in the segment
  no_end.mov_dx(Program::kData).dos(0x0900);

  Program keyboard;  // the buffer's tail written past the buffer, then a key read
  keyboard.bytes({0xB8, 0x40, 0x00, 0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x1C, 0x00, 0x00, 0x00})
      .mov_ax(0x1000)
      .int_(0x16);

  Program divide;  // xor cx,cx; div cx
  divide.bytes({0x31, 0xC9, 0xF7, 0xF1});

  Program halt;  // cli; hlt
  halt.bytes({0xFA, 0xF4});

  Program wide_in;  // mov dx,1F0h; in eax,dx
  wide_in.mov_dx(0x1F0).bytes({0x66, 0xED});

  const struct {
    const char* what;
    Program program;
    std::string message;
  } cases[] = {
      {"no end of text", no_end,
       "int 21h AH=09h at 1000:0106: the text has no closing $ in its segment"},
      {"keyboard buffer", keyboard,
       "int 16h AH=10h at 1000:010F: the keyboard buffer's head (0040:001A = 001E) or tail "
       "(0040:001C = 0000) lies outside the buffer (001E-003D)"},
      {"divide error", divide, "the CPU raised a divide error (exception 0) at 1000:0102"},
      {"cli; hlt", halt, "the CPU stopped without an end of the program at 1000:0102"},
      {"32-bit in", wide_in,
       "a 32-bit IN from port 01F0 in the block from 1000:0100: the machine reads 8 and 16 bits "
       "only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GuestRun r = run(c.program, {.keys = "a"});
    EXPECT_EQ(r.outcome.status, 64);
    EXPECT_EQ(r.outcome.end, vpc::EndKind::Stopped);
    EXPECT_EQ(r.outcome.stop_message, c.message);
  }
}

// A print loop goes on to the time limit, as the host build would (a bound
// that ended one of them would part them), and what is kept of its output
// is bounded: its first MiB whole, then only its last 64 KiB.
TEST(GuestFaults, StandardOutputIsBounded) {
  Program p;
  p.mov_dx(Program::kData).dos(0x0900).bytes({0xEB, 0xF9});  // again: print; jmp again
  p.data(0, std::string(255, 'A') + "$");
  GuestRun r = run(p, {.timeout_ms = 100});
  EXPECT_EQ(r.outcome.status, 124) << r.outcome.stop_message;
  EXPECT_EQ(r.stdout_text, std::string(vpc::Machine::kStdoutHead, 'A'));
  EXPECT_EQ(r.stdout_tail, std::string(vpc::Machine::kStdoutTail, 'A'));
  // Every call printed: those while the clock stood still, and one a
  // virtual millisecond after them up to the limit (and on to its check).
  EXPECT_GE(r.stdout_bytes, (vpc::DosServices::kStillCalls + 100) * 255);
}

// ---- every run ends ----

TEST(GuestEnds, AComputingGuestReachesTheTimeLimitOnEitherClock) {
  Program spin;  // jmp $
  spin.bytes({0xEB, 0xFE});
  Program calls;  // again: get vector 21h; jmp again (no time passes in either)
  calls.dos(0x3521).bytes({0xEB, 0xF9});
  for (vpc::ClockMode clock : {vpc::ClockMode::Virtual, vpc::ClockMode::Real}) {
    for (const Program* p : {&spin, &calls}) {
      SCOPED_TRACE(testing::Message() << (clock == vpc::ClockMode::Real ? "real" : "virtual")
                                      << (p == &spin ? " spin" : " calls"));
      GuestRun r = run(*p, {.timeout_ms = 100, .clock = clock});
      EXPECT_EQ(r.outcome.status, 124);
      EXPECT_EQ(r.outcome.end, vpc::EndKind::Timeout);
      EXPECT_GE(r.virtual_ms, 100u);
    }
  }
}

// A guest that spins on the BIOS's buffer until a key is there gets it, on
// the virtual clock too (its computing moves the clock to the key's time).
TEST(GuestEnds, KeysReachASpinningGuest) {
  Program p;
  p.bytes({0xB8, 0x40, 0x00, 0x8E, 0xC0});  // mov ax,40h; mov es,ax
  // again: mov ax,es:[1Ah]; cmp ax,es:[1Ch]; je again
  p.bytes({0x26, 0xA1, 0x1A, 0x00, 0x26, 0x3B, 0x06, 0x1C, 0x00, 0x74, 0xF5});
  p.mov_ax(0x1000).int_(0x16).exit_al();  // the key's character is the status
  for (vpc::ClockMode clock : {vpc::ClockMode::Virtual, vpc::ClockMode::Real}) {
    GuestRun r = run(p, {.keys = "x@300", .timeout_ms = 60000, .clock = clock});
    EXPECT_EQ(r.outcome.status, 'x') << r.outcome.stop_message;
    EXPECT_GE(r.virtual_ms, 300u);
  }
}

// ---- interrupts at the boundary before an int ----

// A request raised in the same block as an `int` goes in before that int,
// which then runs after the routine's iret: the text is printed.
TEST(GuestInterrupts, ARequestBeforeAnIntResumesAtTheInt) {
  Program p;
  p.mov_ax(0x2577).mov_dx(0x180).int_(0x21);           // vector 77h: the routine at 0180h
  p.bytes({0xB0, 0x00, 0xE6, 0xA1});                   // every slave line open
  p.mov_dx(0x176).bytes({0xB0, 0xA0, 0xEE});           // the secondary channel's master
  p.mov_dx(0x177).bytes({0xB0, 0xE4, 0xEE});           // READ BUFFER: the drive raises IRQ 15
  p.mov_dx(Program::kData).mov_ax(0x0900).int_(0x21);  // print, in the same block
  p.mov_ax(0x4C00).int_(0x21);
  while (p.image().size() < 0x80) p.bytes({0x90});
  // the routine: push ax; EOI to A0h and 20h; pop ax; iret
  p.bytes({0x50, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x58, 0xCF});
  p.data(0, "printed$");
  GuestRun r = run(p);
  EXPECT_EQ(r.outcome.status, 0) << r.outcome.stop_message;
  EXPECT_EQ(r.stdout_text, "printed");
  std::vector<std::string> events = testing_support::trace_lines(r.trace, "irq");
  EXPECT_EQ(events, std::vector<std::string>{"irq 15"});
}

// ---- a crash of the CPU emulator, in the vulm-cpu it runs in ----

struct Command {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string err;
};

std::string vulm_pc() {
  return std::string(VULM_BINARY_DIR) + "/vulm-pc";
}

// With a hard time limit: a run that does not end fails, never hangs.
Command run_vulm_pc(const std::string& args, const TempDir& dir) {
  std::string cmd =
      "timeout -s KILL 120 " + vulm_pc() + " " + args + " 2>" + dir.str() + "/err.txt";
  int rc = std::system(cmd.c_str());
  Command c;
  if (WIFEXITED(rc)) c.status = WEXITSTATUS(rc);
  if (WIFSIGNALED(rc)) c.signal = WTERMSIG(rc);
  c.err = dir.read("err.txt");
  return c;
}

// Guests that make the emulator slow (code that writes itself, found by
// random binaries) end at the real-clock limit while the virtual clock is
// far from its own; and a guest that only calls services, which moves the
// virtual clock a millisecond a call once it has stood still long enough,
// meets its virtual limit well before the real-clock one.
TEST(GuestEnds, EveryRunEndsOnTheRealClockToo) {
  const struct {
    const char* what;
    std::string bytes;
    const char* limits;
    std::string says;
  } cases[] = {
      {"jno back into the PSP", std::string("\x71\x8c", 2), "--timeout 1 --real-timeout 300",
       "the real-clock limit of 300 ms passed at "},
      {"push cs; js; pop ds; ...", std::string("\x0e\x78\x8f\x1e\xe3\xc2", 6),
       "--timeout 2000 --real-timeout 300", "the real-clock limit of 300 ms passed at "},
      {"get vector 21h again and again", Program().dos(0x3521).bytes({0xEB, 0xF9}).text(),
       "--timeout 2000 --real-timeout 30000", "the time limit of 2000 ms ran out ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("g.com", c.bytes);
    Command r = run_vulm_pc(
        "--com " + dir.str() + "/g.com --dir " + dir.str() + " " + c.limits + " -- x", dir);
    EXPECT_EQ(r.status, 124);
    EXPECT_EQ(r.err.rfind("vulm-pc: status 124: " + c.says, 0), 0u) << r.err;
  }
  // What the limit is when none is given: said by the help.
  TempDir dir;
  Command help = run_vulm_pc("--help >" + dir.str() + "/help.txt", dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(dir.read("help.txt").find("--timeout times 4 plus 30000"), std::string::npos);
}

// The emulator's own fault (Unicorn 2.0.1 aborts translating FF DC) ends
// only vulm-cpu: the run ends with 64 and where the guest was; an output the
// run made is taken away, one that was there is emptied.
TEST(CpuContained, AnEmulatorFaultEndsTheRunWith64) {
  TempDir dir;
  dir.write("crash.com", std::string("\xFF\xDC", 2));
  dir.write("old.screen", "a screen of an earlier run\n");
  Command c = run_vulm_pc("--com " + dir.str() + "/crash.com --report " + dir.str() +
                              "/new.json --screen " + dir.str() + "/old.screen -- x",
                          dir);
  EXPECT_EQ(c.status, 64);
  EXPECT_NE(c.err.find("vulm-pc: the virtual PC's CPU emulator "), std::string::npos) << c.err;
  EXPECT_NE(c.err.find(" with the guest at 1000:0100\n"), std::string::npos) << c.err;
  EXPECT_NE(c.err.find("vulm-pc: status 64: the CPU emulator failed during the run; its outputs "
                       "were taken away\n"),
            std::string::npos)
      << c.err;
  EXPECT_FALSE(fs::exists(dir.path() / "new.json"));
  EXPECT_EQ(dir.read("old.screen"), "");
}

// The children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

bool maps_unicorn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line))
    if (line.find("libunicorn") != std::string::npos) return true;
  return false;
}

struct Spinning {
  pid_t vulm_pc = -1;
  pid_t cpu = -1;
  Spinning() = default;
  Spinning(const Spinning&) = delete;
  Spinning& operator=(const Spinning&) = delete;
  ~Spinning() {
    if (vulm_pc > 0 && waitpid(vulm_pc, nullptr, WNOHANG) == 0) {
      kill(vulm_pc, SIGKILL);  // and vulm-cpu with it
      waitpid(vulm_pc, nullptr, 0);
    }
  }
};

// vulm-pc running a guest on the real clock that says so and then spins at
// 1000:0108, and its vulm-cpu, once the guest spins. Whatever the test
// does, neither outlives it.
void start_spinning(Spinning& s, const TempDir& dir, const std::string& more,
                    bool key_first = false) {
  Program spin;
  if (key_first) {  // a key read first, so a snapshot is made; then the same at 1000:010D
    spin.mov_ax(0x1000).int_(0x16);
    spin.mov_dx(0x10F).dos(0x0900).bytes({0xEB, 0xFE}).bytes({'s', 'p', 'i', 'n', '$'});
  } else {
    spin.mov_dx(0x10A).dos(0x0900).bytes({0xEB, 0xFE}).bytes({'s', 'p', 'i', 'n', '$'});
  }
  dir.write("spin.com", spin.text());
  s.vulm_pc = fork();
  if (s.vulm_pc == 0) {
    std::string com = dir.str() + "/spin.com";
    std::string err = dir.str() + "/err.txt";
    std::string out = dir.str() + "/out.txt";
    if (!std::freopen(err.c_str(), "w", stderr) || !std::freopen(out.c_str(), "w", stdout))
      _exit(127);
    std::string program = vulm_pc();
    std::vector<std::string> args = {program, "--com",     com,    "--clock",
                                     "real",  "--timeout", "60000"};
    std::istringstream extra(more);
    for (std::string word; extra >> word;) args.push_back(word);
    args.push_back("--");
    args.push_back("x");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  for (int i = 0; i < 1000 && s.cpu < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<pid_t> c = children_of(s.vulm_pc);
    if (!c.empty() && maps_unicorn(c[0]) && dir.read("out.txt") == "spin") s.cpu = c[0];
  }
}

int wait_for(pid_t& pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "vulm-pc did not end";
  return status;
}

// vulm-pc ended the run with 64, saying what became of vulm-cpu (how; empty:
// any words) spinning at 1000:0108, and on its end line of the emulator; the
// trace is taken away.
void expect_ended_with_64(Spinning& s, const TempDir& dir, const std::string& how,
                          const std::string& emulator) {
  int status = wait_for(s.vulm_pc);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
  std::string err = dir.read("err.txt");
  EXPECT_NE(err.find("vulm-pc: the virtual PC's CPU emulator " + how), std::string::npos) << err;
  EXPECT_NE(err.find(" with the guest at 1000:0108\n"), std::string::npos) << err;
  EXPECT_NE(err.find("vulm-pc: status 64: the CPU emulator " + emulator +
                     " during the run; its outputs were taken away\n"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(dir.path() / "t.trace")) << "the half-written trace is taken away";
}

// The signal sent to vulm-pc ends it by that signal, and vulm-cpu with it.
void expect_both_end_by(Spinning& s, int sig) {
  pid_t cpu = s.cpu;
  kill(s.vulm_pc, sig);
  int status = wait_for(s.vulm_pc);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), sig);
  for (int i = 0; i < 200 && kill(cpu, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(cpu, 0), 0) << "vulm-cpu outlived vulm-pc";
}

// Only vulm-cpu maps the emulator; its crash (a SIGSEGV, as Unicorn's own
// faults are) is a status of vulm-pc, which names the guest's place, and so
// is its end by SIGKILL (the out-of-memory killer's): vulm-pc never dies the
// same way with its outputs half-written.
TEST(CpuContained, ACrashOfVulmCpuIsAStatusOfVulmPc) {
  for (int sig : {SIGSEGV, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Spinning s;
    start_spinning(s, dir, "--trace " + dir.str() + "/t.trace");
    ASSERT_GT(s.cpu, 0) << "no vulm-cpu mapping Unicorn under vulm-pc";
    EXPECT_FALSE(maps_unicorn(s.vulm_pc));
    kill(s.cpu, sig);
    // A sanitizer's build catches the SIGSEGV itself and exits: only the
    // SIGKILL's words are the same in every build.
    expect_ended_with_64(s, dir, sig == SIGKILL ? "crashed (Killed)" : "", "failed");
  }
}

// The snapshots a crashed run made go with its other outputs, and the
// folder with them when the run made it; an earlier run's stay.
TEST(CpuContained, TheSnapshotsOfACrashedRunAreTakenAway) {
  for (bool folder_there : {false, true}) {
    SCOPED_TRACE(folder_there ? "a folder with an earlier snapshot" : "a folder the run made");
    TempDir dir;
    const fs::path snaps = dir.path() / "snaps";
    if (folder_there) {
      fs::create_directories(snaps);
      std::ofstream(snaps / "005.screen") << "an earlier run's";
    }
    Spinning s;
    start_spinning(s, dir, "--keys a --snapshots " + snaps.string(), true);
    ASSERT_GT(s.cpu, 0);
    ASSERT_TRUE(fs::exists(snaps / "001.screen"));
    kill(s.cpu, SIGSEGV);
    int status = wait_for(s.vulm_pc);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 64);
    EXPECT_FALSE(fs::exists(snaps / "001.screen"));
    EXPECT_EQ(fs::exists(snaps), folder_there);
    if (folder_there) {
      EXPECT_EQ(testing_support::read_file(snaps / "005.screen"), "an earlier run's");
    }
  }
}

// A vulm-cpu that is stopped (SIGSTOP) and stays so does not hold vulm-pc:
// after a few seconds the run ends with 64, saying so, its outputs taken
// away.
TEST(CpuContained, AStoppedVulmCpuEndsTheRun) {
  TempDir dir;
  Spinning s;
  start_spinning(s, dir, "--trace " + dir.str() + "/t.trace");
  ASSERT_GT(s.cpu, 0);
  kill(s.cpu, SIGSTOP);
  expect_ended_with_64(s, dir, "was stopped (a signal such as SIGSTOP) and did not go on for 3 s",
                       "stopped answering");
}

// SIGTERM or SIGINT to vulm-pc ends the run at once, by that signal, even
// while its vulm-cpu is stopped; nothing of either is left.
TEST(CpuContained, ASignalEndsTheRunWhateverStateVulmCpuIsIn) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    Spinning s;
    start_spinning(s, dir, "--trace " + dir.str() + "/t.trace");
    ASSERT_GT(s.cpu, 0);
    kill(s.cpu, SIGSTOP);
    expect_both_end_by(s, sig);
    EXPECT_FALSE(fs::exists(dir.path() / "t.trace"));
  }
}

// A signal from outside reaches vulm-cpu and ends vulm-pc by that signal.
TEST(CpuContained, ATermSignalEndsBoth) {
  TempDir dir;
  Spinning s;
  start_spinning(s, dir, "");
  ASSERT_GT(s.cpu, 0);
  expect_both_end_by(s, SIGTERM);
}

}  // namespace
