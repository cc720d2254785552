#pragma once
#include "kit/Kinds.h"

// Concentric cosine rings around the reference point, in world coordinates
// (catalogue index 3).
class SimpleWorldEffect : public Generator {
public:
    SimpleWorldEffect();
    ~SimpleWorldEffect() override;
    bool Load(std::istream& in) override;
    bool Save(std::ostream& out) override;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(SimpleWorldEffect, 312, 188);
