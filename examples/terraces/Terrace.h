// region: class
#pragma once
#include <cstdint>
#include <istream>
#include <ostream>

#include "kit/DeviceType.h"

// Cuts a terrain into terraces: heights snap to "Steps" levels between 0
// and 1, each step rising to the next one over its last "Smoothness" part.
class Terrace : public hxkit::DeviceType<Terrace, Filter> {
public:
    Terrace();
    // Its own saved form: a second version, which reads the first.
    bool Load(std::istream& in) override;
    bool Save(std::ostream& out) override;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
};
// All Terrace keeps is in its parameters: it is the size of its kind.
HX_ASSERT_SIZE(Terrace, 312, 188);
// end region

namespace terraces {
// One height through the terraces: with `steps` levels (at least 1) and a
// smoothness from 0 (sharp steps) to 1 (every step one smooth rise).
float TerraceHeight(float height, int32_t steps, float smoothness);
}  // namespace terraces
