// A map with heights that are not numbers is nothing to write: the run that
// made it has failed, whatever its devices answered.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "contract/HXPacket.h"
#include "host/output/Pictures.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"

TEST(FiniteHeights, MapsWithHeightsThatAreNotFiniteAreRefused) {
    host::runtime::HostServices::Instance();  // the kit allocates through the host
    HXPacket* packet = host::runtime::MakePacket(PacketHeightfield);
    HeightfieldGeometry geometry{};
    geometry.width = 3;
    geometry.height = 2;
    packet->SetGeometry(geometry);
    float* samples = packet->Heightfield()->samples;
    for (int i = 0; i < 6; ++i) samples[i] = 0.25f;
    host::output::HeightView view;
    std::string problem;
    EXPECT_TRUE(host::output::ViewOfPacket(packet, view, problem)) << problem;
    samples[4] = std::numeric_limits<float>::infinity();
    samples[5] = std::nanf("");
    EXPECT_FALSE(host::output::ViewOfPacket(packet, view, problem));
    EXPECT_EQ(problem, "2 of its 6 heights are not finite numbers (the first at row 1, column 1)");
    HXPacket::Release(packet);
}
