#pragma once
#include "kit/Kinds.h"

// Inverts the heights of a terrain: h becomes 1 - h (catalogue index 0).
class Inverter : public Filter {
public:
    Inverter();
    ~Inverter() override;
    bool Load(std::istream& in) override;
    bool Save(std::ostream& out) override;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(Inverter, 312, 188);
