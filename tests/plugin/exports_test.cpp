// The exports as linked into the kit's own tests: the services pointer and
// the header version.
#include <gtest/gtest.h>

#include "contract/DeviceDescriptor.h"
#include "host/runtime/HostServices.h"
#include "kit/Services.h"

TEST(Exports, SetupGlobalAccessStoresAndReplacesThePointerWithoutUsingIt) {
    GlobalAccess* saved = hxkit::gServices;
    // Never dereferenced: an address that would crash if it were.
    GlobalAccess* bogus = reinterpret_cast<GlobalAccess*>(static_cast<uintptr_t>(16));
    SetupGlobalAccess(bogus);
    EXPECT_EQ(hxkit::gServices, bogus);
    SetupGlobalAccess(nullptr);
    EXPECT_EQ(hxkit::gServices, nullptr);
    SetupGlobalAccess(host::runtime::HostServices::Instance().Table());
    EXPECT_EQ(hxkit::gServices, host::runtime::HostServices::Instance().Table());
    hxkit::gServices = saved;
}

TEST(Exports, HeaderVersionIsFour) { EXPECT_EQ(GetHeaderVersion(), 4); }
