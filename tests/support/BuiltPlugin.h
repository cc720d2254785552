// The plug-in this build made (HX_PLUGIN_PATH), loaded by the tests that
// drive it through the host's library loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/runtime/HostServices.h"
#include "host/runtime/PluginLibrary.h"
#include "kit/Services.h"

namespace hxtest {

// The built plug-in, loaded as hxhost loads it: the host's own copy of the
// kit on the host's services, then the library through the host's loader.
// Null, with a test failure that gives the loader's reason, when it does
// not load; the caller asserts on the result.
inline std::unique_ptr<host::runtime::PluginLibrary> LoadBuiltPlugin() {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    std::string error;
    std::unique_ptr<host::runtime::PluginLibrary> library = host::runtime::PluginLibrary::Load(HX_PLUGIN_PATH, error);
    EXPECT_TRUE(library) << HX_PLUGIN_PATH ": " << error;
    return library;
}

}  // namespace hxtest
