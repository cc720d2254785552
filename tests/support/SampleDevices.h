// The four sample devices as the saved-form tests go through them: tag, the
// name their golden files start with, and a maker of a fresh device.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "devices/SimpleWorldEffect.h"

namespace hxtest {

struct Sample {
    const char* tag;
    const char* name;
    std::function<std::unique_ptr<Device>()> make;
};

inline const Sample kSamples[] = {
    {"EXIV", "inverter", [] { return std::unique_ptr<Device>(new Inverter); }},
    {"EXSG", "simple_generator", [] { return std::unique_ptr<Device>(new SimpleGenerator); }},
    {"EXSW", "simple_world_effect", [] { return std::unique_ptr<Device>(new SimpleWorldEffect); }},
    {"EXSO", "simple_output", [] { return std::unique_ptr<Device>(new SimpleOutput); }},
};

// The device's settings form; its Save must answer true.
inline std::string Saved(Device& device) {
    std::ostringstream out;
    EXPECT_TRUE(device.Save(out));
    return out.str();
}

}  // namespace hxtest
