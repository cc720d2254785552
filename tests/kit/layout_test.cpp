// The shared declarations compile together, and the layouts asserted beside
// them hold in this build (the asserts themselves are compile-time).
#include <gtest/gtest.h>

#include "contract/BuildContext.h"
#include "contract/GlobalAccess.h"
#include "contract/HXPacket.h"
#include "contract/ProjectRecord.h"
#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "devices/SimpleWorldEffect.h"

TEST(Layout, PacketPayloadFollowsHeader) {
    EXPECT_EQ(sizeof(HXPacket), sizeof(void*) == 8 ? 88u : 84u);
}
