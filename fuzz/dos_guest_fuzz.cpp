// SPDX-License-Identifier: GPL-2.0-or-later
// A DOS binary on the virtual PC's CPU, made from the input, in bounded runs:
// no crash of ours, no sanitizer report, no run past its limit.
//
// The first byte says what the rest is:
//   even  calls of the BIOS and DOS services with any arguments: each of the
//         rest's 12-byte records is one call (the vector and the registers
//         AX, BX, CX, DX and DS, DS one of a few segments around the
//         program's own), made by a program that then exits; the data
//         after the records fills its data area. Run here, under the
//         fuzzer's eyes.
//   odd   the rest is the .COM program itself, any bytes. The CPU emulator
//         (Unicorn 2.0.1) has faults of its own that random code meets (an
//         abort in its code generator, a crash on some self-modifying code):
//         so it runs in a child process, as vulm-pc runs it in vulm-cpu, and
//         only a fault inside the emulator may end the child.
// The binary's folder holds two files; keys wait in the keyboard. The calls
// run on the virtual clock with a limit of a few milliseconds; the child on
// the real clock with a limit of a second (the emulator is slow on some
// self-modifying code under the sanitizers), and a child that runs on well
// past it is a finding.
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/cpu/com_run.h"
#include "vpc/config/key_script.h"
#include "vpc/machine.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kTimeoutMs = 20;
constexpr uint64_t kChildTimeoutMs = 1000;
constexpr unsigned kChildSeconds = 5;
constexpr int kEmulatorFault = 77;  // the child's status when the emulator itself faulted

const fs::path& folder() {
  static const fs::path dir = [] {
    char name[] = "/tmp/vulm-dos-guest-fuzz-XXXXXX";
    fs::path d = mkdtemp(name);
    std::ofstream(d / "V106.VRD") << "56520100544101060000000C0000\n";
    std::ofstream(d / "BIG.DAT") << std::string(70000, 'x');
    return d;
  }();
  return dir;
}

host::RunOutcome run_image(const std::vector<uint8_t>& bytes, vpc::ClockMode clock,
                           uint64_t timeout_ms) {
  vpc::Machine m(vpc::MachineConfig::default_machine(), clock);
  m.set_directory(folder());
  m.set_deadline_ms(timeout_ms);
  for (const vpc::TimedKey& k : vpc::parse_key_script("2 F1 y x@5")) m.keyboard.push(k);
  host::ComImage image;
  image.bytes = bytes;
  return host::run_com(m, image, {"v106"});
}

// ---- calls with any arguments ----

constexpr size_t kRecord = 12;
constexpr uint16_t kDataOffset = 0x8000;
// The data segments a call's DS is taken from: the program's own, the BIOS
// data area, the vector table, text memory, the top of memory that wraps,
// and free memory. In the program's own segment a call's DX and CX stay in
// its data area, so that no DOS read overwrites the code under the
// emulator's feet.
constexpr uint16_t kProgramSegment = 0x1000;
constexpr uint16_t kSegments[] = {kProgramSegment, 0x0000, 0x0040, 0x2000,
                                  0x9000,          0xB800, 0xF000, 0xFFFF};
constexpr uint8_t kVectors[] = {0x21, 0x21, 0x21, 0x21, 0x16, 0x10, 0x15, 0x33};

void emit16(std::vector<uint8_t>& code, uint8_t opcode, uint16_t value) {
  code.push_back(opcode);
  code.push_back(static_cast<uint8_t>(value));
  code.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> calls_program(const uint8_t* data, size_t size) {
  std::vector<uint8_t> code;
  size_t records = std::min<size_t>(size / kRecord, 200);
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* c = data + r * kRecord;
    auto word = [c](int i) { return static_cast<uint16_t>(c[i] | c[i + 1] << 8); };
    uint16_t segment = kSegments[c[1] & 7];
    uint16_t cx = word(6), dx = word(8);
    if (segment == kProgramSegment) {
      cx &= 0x3FFF;
      dx = static_cast<uint16_t>(kDataOffset | (dx & 0x3FFF));
    }
    emit16(code, 0xB8, segment);            // mov ax,segment
    code.insert(code.end(), {0x8E, 0xD8});  // mov ds,ax
    emit16(code, 0xB8, word(2));            // mov ax
    emit16(code, 0xBB, word(4));            // mov bx
    emit16(code, 0xB9, cx);                 // mov cx
    emit16(code, 0xBA, dx);                 // mov dx
    code.insert(code.end(), {0xCD, kVectors[c[0] & 7]});
  }
  code.insert(code.end(), {0xB8, 0x00, 0x4C, 0xCD, 0x21});  // exit 0
  // The rest as data, in the program's segment at 8000h (for DS = CS).
  const uint8_t* rest = data + records * kRecord;
  size_t rest_size = std::min<size_t>(size - records * kRecord, 0x4000);
  if (rest_size > 0) {
    code.resize(kDataOffset - 0x100, 0x90);
    code.insert(code.end(), rest, rest + rest_size);
  }
  return code;
}

// ---- any program, in a child ----

// Whether the code at this address is ours (this program's own), not the
// emulator's or the code it generated.
bool ours(void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;  // generated code
  if (std::strstr(info.dli_fname, "libunicorn") != nullptr) return false;
  if (std::strstr(info.dli_fname, "libc.so") != nullptr) return false;  // raise, abort, memcpy
  return true;
}

// In the child: a fault where the emulator's code runs is the emulator's,
// and is said so by the exit status; any other ends the child as it would.
void on_fault(int sig, siginfo_t*, void* context) {
  void* frames[16];
  int n = backtrace(frames, 16);
#if defined(__x86_64__)
  void* at = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  void* at = n > 0 ? frames[0] : nullptr;
#endif
  // The innermost frame that is not libc's: the one that faulted or aborted.
  void* culprit = at;
  Dl_info info{};
  for (int i = 0; i < n; ++i) {
    if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
        (std::strstr(info.dli_fname, "libc.so") != nullptr ||
         frames[i] == reinterpret_cast<void*>(&on_fault)))
      continue;
    if (i > 0 && sig == SIGABRT) culprit = frames[i];
    break;
  }
  if (!ours(culprit)) _exit(kEmulatorFault);
  signal(sig, SIG_DFL);
  raise(sig);
}

void run_in_child(const std::vector<uint8_t>& bytes) {
  pid_t child = fork();
  if (child == 0) {
    struct sigaction action {};
    action.sa_sigaction = &on_fault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) sigaction(sig, &action, nullptr);
    alarm(kChildSeconds);  // a run past its limit dies of SIGALRM
    host::RunOutcome r = run_image(bytes, vpc::ClockMode::Real, kChildTimeoutMs);
    bool bounded = r.end != vpc::EndKind::Timeout || r.status == vpc::kStatusTimeout;
    _exit(bounded ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kEmulatorFault))
    return;
  // Our fault, a sanitizer's report, or a run past its limit.
  __builtin_trap();
}

}  // namespace

// Unicorn 2.0.1 keeps some of each engine's memory after uc_close: its
// leaks, not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0x8000) return 0;
  if ((data[0] & 1) == 0) {
    host::RunOutcome r =
        run_image(calls_program(data + 1, size - 1), vpc::ClockMode::Virtual, kTimeoutMs);
    // Every run ends, and by one of the ways a run ends.
    if (r.end == vpc::EndKind::Stopped && r.stop_message.empty()) __builtin_trap();
  } else {
    std::vector<uint8_t> body(data + 1, data + size);
    if (body.size() > 0x10000 - 0x102) body.resize(0x10000 - 0x102);
    run_in_child(body);
  }
  return 0;
}
