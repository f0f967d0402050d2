// SPDX-License-Identifier: GPL-2.0-or-later
// The 8259 pair: masks, priorities, in-service, both kinds of end of
// interrupt, the cascade on master line 2, and delivery at the machine's
// instruction boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/vpc/machine_support.h"
#include "vpc/board/pic.h"
#include "vpc/machine.h"

namespace {

using vpc::Pic;

// The masks the BIOS leaves: master lines 0, 1, 2 and 6 open; slave lines
// 4, 5 and 6 open.
constexpr uint8_t kBiosMasterMask = 0xB8;
constexpr uint8_t kBiosSlaveMask = 0x8F;

// What the BIOS routine of a hardware vector does.
void bios_end_of_interrupt(Pic& pic, int irq) {
  if (irq >= 8) pic.write(0xA0, 0x20);
  pic.write(0x20, 0x20);
}

// Takes every request the pair will give, ending each one at once, and
// returns the lines in the order they were taken.
std::vector<int> drain(Pic& pic) {
  std::vector<int> taken;
  for (int guard = 0; guard < 100 && pic.deliverable(); ++guard) {
    int irq = pic.acknowledge();
    taken.push_back(irq);
    bios_end_of_interrupt(pic, irq);
  }
  return taken;
}

TEST(Pic, VectorsAreEightPlusLineOnTheMasterAndSeventyPlusLineOnTheSlave) {
  const struct {
    int irq;
    uint8_t vector;
  } cases[] = {{0, 0x08}, {2, 0x0A}, {7, 0x0F}, {8, 0x70}, {11, 0x73}, {14, 0x76}, {15, 0x77}};
  for (const auto& c : cases) EXPECT_EQ(Pic::vector_of(c.irq), c.vector) << c.irq;
}

TEST(Pic, ARequestIsDeliverableOnlyWhenItsLineAndTheCascadeAreOpen) {
  const struct {
    uint8_t master_mask, slave_mask;
    int irq;
    bool deliverable;
  } cases[] = {
      {kBiosMasterMask, kBiosSlaveMask, 15, false},  // slave line 7 masked by the BIOS
      {kBiosMasterMask, 0x00, 15, true},
      {kBiosMasterMask, kBiosSlaveMask, 14, true},
      {0xBC, 0x00, 15, false},  // the cascade line closed
      {0xBC, 0x00, 1, true},
      {kBiosMasterMask, 0x00, 3, false},  // master line 3 masked
      {0x00, 0x00, 3, true},
      {0xFF, 0xFF, 0, false},
  };
  for (const auto& c : cases) {
    Pic pic(c.master_mask, c.slave_mask);
    pic.raise(c.irq);
    EXPECT_EQ(pic.deliverable(), c.deliverable)
        << "irq " << c.irq << " masks " << int(c.master_mask) << "/" << int(c.slave_mask);
    EXPECT_EQ(pic.acknowledge(), c.deliverable ? c.irq : -1);
  }
}

TEST(Pic, AMaskedRequestStaysLatchedUntilItsLineOpens) {
  Pic pic(kBiosMasterMask, kBiosSlaveMask);
  pic.raise(15);
  EXPECT_FALSE(pic.deliverable());
  EXPECT_EQ(pic.requests(1), 0x80);
  pic.write(0xA1, 0x00);
  EXPECT_EQ(drain(pic), (std::vector<int>{15}));
  EXPECT_EQ(pic.requests(1), 0x00);
}

TEST(Pic, RequestsAreTakenInPriorityOrderWithTheSlaveInPlaceOfMasterLineTwo) {
  Pic pic(0x00, 0x00);
  for (int irq : {15, 3, 10, 1, 7, 8}) pic.raise(irq);
  EXPECT_EQ(drain(pic), (std::vector<int>{1, 8, 10, 15, 3, 7}));
}

TEST(Pic, ALineInServiceHoldsBackItselfAndEveryLowerLine) {
  Pic pic(0x00, 0x00);
  pic.raise(14);
  ASSERT_EQ(pic.acknowledge(), 14);
  pic.raise(14);  // again, while in service
  pic.raise(15);  // lower priority
  pic.raise(3);   // lower than the cascade line, which is in service
  EXPECT_FALSE(pic.deliverable());
  pic.raise(1);  // higher than the cascade: may interrupt the slave's routine
  EXPECT_EQ(pic.acknowledge(), 1);
  bios_end_of_interrupt(pic, 1);
  EXPECT_FALSE(pic.deliverable());
  // The slave's end of interrupt alone leaves master line 2 in service.
  pic.write(0xA0, 0x20);
  EXPECT_FALSE(pic.deliverable());
  pic.write(0x20, 0x20);
  EXPECT_EQ(drain(pic), (std::vector<int>{14, 15, 3}));
}

TEST(Pic, NonSpecificEndOfInterruptEndsTheHighestPriorityInService) {
  Pic pic(0x00, 0x00);
  pic.raise(4);
  ASSERT_EQ(pic.acknowledge(), 4);
  pic.raise(1);
  ASSERT_EQ(pic.acknowledge(), 1);  // nests inside line 4
  EXPECT_EQ(pic.in_service(0), 0x12);
  pic.write(0x20, 0x20);
  EXPECT_EQ(pic.in_service(0), 0x10);
  pic.write(0x20, 0x20);
  EXPECT_EQ(pic.in_service(0), 0x00);
  pic.write(0x20, 0x20);  // nothing in service: nothing happens
  EXPECT_EQ(pic.in_service(0), 0x00);
}

TEST(Pic, SpecificEndOfInterruptEndsOnlyItsLine) {
  Pic pic(0x00, 0x00);
  pic.raise(15);
  ASSERT_EQ(pic.acknowledge(), 15);
  EXPECT_EQ(pic.in_service(1), 0x80);
  EXPECT_EQ(pic.in_service(0), 0x04);
  pic.write(0xA0, 0x66);  // line 6: not in service
  EXPECT_EQ(pic.in_service(1), 0x80);
  pic.write(0xA0, 0x67);
  EXPECT_EQ(pic.in_service(1), 0x00);
  EXPECT_EQ(pic.in_service(0), 0x04);
  pic.write(0x20, 0x62);
  EXPECT_EQ(pic.in_service(0), 0x00);
}

TEST(Pic, EachRaiseIsOneInterruptTakenAfterTheEndOfThePreviousOne) {
  Pic pic(0x00, 0x00);
  for (int i = 0; i < 3; ++i) pic.raise(15);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pic.deliverable()) << i;
    ASSERT_EQ(pic.acknowledge(), 15);
    EXPECT_FALSE(pic.deliverable()) << "waits for the end of interrupt " << i;
    pic.write(0xA0, 0x67);
    pic.write(0x20, 0x62);
  }
  EXPECT_FALSE(pic.deliverable());
  EXPECT_EQ(pic.requests(1), 0x00);
}

TEST(Pic, MaskAndRequestAndInServiceRegistersReadBack) {
  Pic pic(kBiosMasterMask, kBiosSlaveMask);
  EXPECT_EQ(pic.read(0x21), kBiosMasterMask);
  EXPECT_EQ(pic.read(0xA1), kBiosSlaveMask);
  pic.write(0xA1, 0x3C);
  EXPECT_EQ(pic.read(0xA1), 0x3C);
  pic.write(0xA1, 0x00);
  pic.raise(13);
  pic.raise(12);
  EXPECT_EQ(pic.read(0xA0), 0x30);  // the request register unless told otherwise
  ASSERT_EQ(pic.acknowledge(), 12);
  pic.write(0xA0, 0x0B);  // OCW3: read the in-service register
  EXPECT_EQ(pic.read(0xA0), 0x10);
  pic.write(0xA0, 0x0A);  // OCW3: read the request register
  EXPECT_EQ(pic.read(0xA0), 0x20);
}

TEST(Pic, InitialisationClearsTheChipAndTheNextDataWriteIsTheMask) {
  Pic pic(0x00, 0x00);
  pic.raise(15);
  ASSERT_EQ(pic.acknowledge(), 15);
  pic.raise(15);
  // ICW1 (edge, cascade, ICW4), ICW2 vector base, ICW3 cascade, ICW4.
  for (uint8_t v : {0x11, 0x70, 0x02, 0x01}) pic.write(v == 0x11 ? 0xA0 : 0xA1, v);
  EXPECT_EQ(pic.in_service(1), 0x00);
  EXPECT_EQ(pic.requests(1), 0x00);
  EXPECT_EQ(pic.mask(1), 0x00);
  pic.write(0xA1, 0xEF);
  EXPECT_EQ(pic.mask(1), 0xEF);
}

TEST(Pic, ADeviceOnTheCascadeLineReachesTheProcessorAsIrqNine) {
  Pic pic(0x00, 0x00);
  pic.raise(2);
  EXPECT_EQ(drain(pic), (std::vector<int>{9}));
  pic.raise(16);  // no such line: ignored
  pic.raise(-1);
  EXPECT_FALSE(pic.deliverable());
}

// ---- delivery at the machine's instruction boundary ----

std::vector<std::string> machine_trace_of(void (*steps)(vpc::Machine&)) {
  vpc::MachineConfig config;
  config.slave_mask = 0x00;
  vpc::Machine m(config);
  vpc::CurrentMachine scope(m);
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* mem = open_memstream(&buffer, &size);
  vpc::Trace trace(mem);
  m.set_trace(&trace);
  steps(m);
  std::fclose(mem);
  std::string text(buffer, size);
  std::free(buffer);
  return testing_support::trace_lines(text);
}

TEST(PicDelivery, TheBiosRoutineEndsTheInterruptSlaveFirst) {
  auto lines = machine_trace_of([](vpc::Machine& m) {
    m.pic.raise(15);
    m.port_in(0x21);
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"irq 15", "out 00A0 20", "out 0020 20", "in 0021 B8"}));
}

TEST(PicDelivery, NothingIsDeliveredWhileInterruptsAreOff) {
  auto lines = machine_trace_of([](vpc::Machine& m) {
    m.interrupts(false);
    m.pic.raise(14);
    m.port_in(0x21);
    m.interrupts(true);
    m.port_in(0x21);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"cli", "in 0021 B8", "sti", "irq 14", "out 00A0 20",
                                             "out 0020 20", "in 0021 B8"}));
}

thread_local int routine_calls = 0;
thread_local bool routine_saw_interrupts_on = false;

TEST(PicDelivery, TheProgramsRoutineRunsWithInterruptsOffAndOnlyAfterItsEnd) {
  vpc::MachineConfig config;
  config.slave_mask = 0x00;
  vpc::Machine m(config);
  vpc::CurrentMachine scope(m);
  routine_calls = 0;
  routine_saw_interrupts_on = false;
  // A routine that forgets the end of interrupt: the line stays in service.
  m.set_vector(0x77, [] {
    ++routine_calls;
    routine_saw_interrupts_on |= vpc::current_machine().interrupts_on();
  });
  m.pic.raise(15);
  m.pic.raise(15);
  m.instruction_boundary();
  EXPECT_EQ(routine_calls, 1);
  EXPECT_FALSE(routine_saw_interrupts_on);
  EXPECT_TRUE(m.interrupts_on());
  m.instruction_boundary();
  EXPECT_EQ(routine_calls, 1);
  m.port_out(0xA0, 0x67);
  m.port_out(0x20, 0x62);
  EXPECT_EQ(routine_calls, 1);
  m.instruction_boundary();  // the next instruction boundary
  EXPECT_EQ(routine_calls, 2);
  EXPECT_EQ(m.interrupts_delivered, 2u);
}

}  // namespace
