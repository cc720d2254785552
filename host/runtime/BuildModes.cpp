/*
 * Turns build modes into names and back through one table, so that both directions agree on the
 * spelling.
 */
#include "host/runtime/BuildModes.h"

#include "contract/BuildContext.h"
#include "kit/BuildMode.h"

namespace host::runtime {

namespace {

const char* const kNames[] = {"full", "preview", "third"};
static_assert(ModeFull == 0 && ModePreview == 1 && ModeThird == 2, "kNames is indexed by mode");

}  // namespace

// The check comes before the table is indexed, as a mode may be any number.
const char* ModeName(int32_t mode) { return hxkit::ValidMode(mode) ? kNames[mode] : "unknown"; }

bool ParseModeName(const std::string& name, int32_t& mode) {
    for (int32_t m = ModeFull; m <= ModeThird; ++m)
        if (name == kNames[m]) {
            mode = m;
            return true;
        }
    return false;
}

}  // namespace host::runtime
