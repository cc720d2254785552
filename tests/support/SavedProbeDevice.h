// A small filter for the saved-form tests: one input, two outputs, one
// float parameter, and the tagged envelope the sample devices use.
#pragma once

#include <cstring>
#include <istream>
#include <ostream>

#include "contract/Parameter.h"
#include "kit/Kinds.h"
#include "kit/SavedForm.h"

namespace hxtest {

class ProbeDevice : public Filter {
public:
    ProbeDevice() {
        std::memcpy(tag, "EXPR", 5);
        SetupPorts(1, 2, 4);
        Parameter level("Level", 0.0f, 0.0f, 1.0f, 0);
        AddParameter(level, 0);
    }
    bool Load(std::istream& in) override { return hxkit::LoadEnveloped(*this, in); }
    bool Save(std::ostream& out) override { return hxkit::SaveEnveloped(*this, out); }
    bool Compute(BuildContext*) override { return false; }
};

}  // namespace hxtest
