// SPDX-License-Identifier: GPL-2.0-or-later
// A channel of the real PC passed through, as the machine sees it: a machine
// with one needs the host's ports, and the machine file's [[host_channel]]
// is read key by key and refused where it cannot be.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vpc/config/machine_config.h"
#include "vpc/machine.h"

namespace {

TEST(HostChannel, AMachineWithHostChannelsNeedsTheHostsPorts) {
  vpc::MachineConfig config;
  config.host_channels.push_back({});
  EXPECT_THROW(vpc::Machine m(config), std::invalid_argument);
}

// ---- the machine file's [[host_channel]] ----

TEST(HostChannelFile, ReadsEveryKey) {
  vpc::MachineConfig m = vpc::parse_machine_toml(
      "[[host_channel]]\nchannel = \"secondary\"\n"
      "[[host_channel]]\nchannel = \"tertiary\"\nirq = 9\nbus_master = 0xD008\n"
      "no_bus_master = true\n"
      "[[device]]\nposition = 0\nkind = \"ata\"\n",
      "m.toml");
  ASSERT_EQ(m.host_channels.size(), 2u);
  EXPECT_EQ(m.host_channels[0].channel, 1);
  EXPECT_EQ(m.host_channels[0].irq, -1);
  EXPECT_EQ(m.host_channels[0].bus_master, -1) << "found on the PCI bus before the run";
  EXPECT_FALSE(m.host_channels[0].no_bus_master);
  EXPECT_EQ(m.host_channels[1].channel, 2);
  EXPECT_EQ(m.host_channels[1].irq, 9);
  EXPECT_EQ(m.host_channels[1].bus_master, 0xD008);
  EXPECT_TRUE(m.host_channels[1].no_bus_master);
  EXPECT_EQ(m.devices.size(), 1u);
}

TEST(HostChannelFile, RefusesWhatCannotBe) {
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad cases[] = {
      {"[[host_channel]]\nirq = 15\n",
       "m.toml:1: host_channel[0].channel: missing: name the channel, such as \"secondary\""},
      {"[[host_channel]]\nchannel = \"third\"\n",
       "m.toml:2: host_channel[0].channel: must be \"primary\", \"secondary\", \"tertiary\" or "
       "\"quaternary\""},
      {"[[host_channel]]\nchannel = \"primary\"\nbus_master = 0xC042\n",
       "m.toml:3: host_channel[0].bus_master: must be a multiple of 8 (a block of eight ports)"},
      {"[[host_channel]]\nchannel = \"primary\"\nbusmaster = 1\n",
       "m.toml:3: host_channel[0].busmaster: unknown key (known here: channel, irq, bus_master, "
       "no_bus_master)"},
      {"[[host_channel]]\nchannel = \"primary\"\n[[host_channel]]\nchannel = \"primary\"\n",
       "m.toml:4: host_channel[1].channel: the primary channel is passed through more than once"},
      {"[[device]]\nposition = 3\nkind = \"atapi\"\n[[host_channel]]\nchannel = \"secondary\"\n",
       "m.toml:5: host_channel[0].channel: the secondary channel is the real one: device[0] "
       "(position 3) cannot sit on it"},
      {"host_channel = 1\n",
       "m.toml:1: host_channel: must be an array of tables ([[host_channel]]), not an integer"},
  };
  for (const Bad& b : cases) {
    try {
      vpc::parse_machine_toml(b.text, "m.toml");
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const vpc::MachineFileError& e) {
      EXPECT_EQ(std::string(e.what()), b.message);
    }
  }
}

}  // namespace
