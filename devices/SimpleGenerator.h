#pragma once
#include "kit/Kinds.h"

// White noise scaled by "Roughness", or a blank map (catalogue index 1).
class SimpleGenerator : public Generator {
public:
    SimpleGenerator();
    ~SimpleGenerator() override;
    bool Load(std::istream& in) override;
    bool Save(std::ostream& out) override;
    const char* GetDescription() override;
    const char* GetName() override;
    bool Flag39() override;  // false
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(SimpleGenerator, 312, 188);
