/*
 * Holds the process's one set of switches, built on first use, and overwrites five of them from
 * the environment; an unset variable turns its switch off, whatever it held before.
 */
#include "host/runtime/TestSwitches.h"

#include <cstdlib>
#include <cstring>

namespace host::runtime {

TestSwitches& Switches() {
    static TestSwitches switches;
    return switches;
}

void ReadSwitchesFromEnvironment() {
    TestSwitches& switches = Switches();
    const char* damage = std::getenv("HXHOST_TEST_DAMAGE_PAGE_FILES");
    // Only the exact text "1" counts: "true" or "01" leaves the switch off.
    switches.damagePageFiles = damage && std::strcmp(damage, "1") == 0;
    const char* stop = std::getenv("HXHOST_TEST_STOP_AFTER_RENAME");
    // atol gives 0, meaning never, for text without a leading number; "3x" gives 3.
    switches.stopAfterRename = stop ? std::atol(stop) : 0;
    const char* noCgroup = std::getenv("HXHOST_VALIDATE_NO_CGROUP");
    switches.noCgroup = noCgroup && std::strcmp(noCgroup, "1") == 0;
    const char* narrow = std::getenv("HXHOST_TEST_NARROW_VECTORS");
    switches.narrowVectors = narrow && std::strcmp(narrow, "1") == 0;
    const char* geoTiff = std::getenv("HXHOST_TEST_GEOTIFF_LIBRARY");
    switches.geoTiffLibrary = geoTiff ? geoTiff : "";
}

}  // namespace host::runtime
