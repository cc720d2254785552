// Every switch that makes the host behave as a smaller or failing machine
// would, for tests and for trying a run out. The parts of the host only read
// them; nothing but tests (and the program, from HXHOST_MEMORY_LIMIT) sets
// them. One set per process, read and written under HostLock().
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class HXPacket;

namespace host::runtime {

// The environment variable the program reads into blockLimit: an amount of
// memory in the units of --memory-budget (bytes, k/m/g, or planes).
constexpr const char* kMemoryLimitVariable = "HXHOST_MEMORY_LIMIT";

struct TestSwitches {
    // A ceiling on the bytes in live sample blocks: an allocation that would
    // pass it is refused, as when memory runs out. Negative: none.
    int64_t blockLimit = -1;
    // Told the size of every sample allocation before it is served.
    std::function<void(uint32_t size)> allocationObserver;
    // The next Read of any host packet throws HXException before touching
    // it (and the switch goes off again).
    bool throwOnNextRead = false;
    // The largest sample block a packet's Read and Clone allocate; above it
    // they throw HXException as when memory runs out. The default is the
    // host's own limit.
    uint64_t maxSampleBytes = uint64_t(1) << 30;
    // What CanPage answers for packets that hold samples; packets without
    // samples never agree, as paging them frees nothing.
    bool canPageAnswer = true;
    // Replaces the host's packet classes behind CreatePacket; null: the
    // host's own.
    HXPacket* (*packetFactory)(int32_t type) = nullptr;
    // Whether an error the plug-in reports is also printed to standard
    // error.
    bool printPluginErrors = true;
    // Every page file gets 4 KiB of its middle turned over right after it
    // is written, as if the disk or another program had changed it while
    // it waited (HXHOST_TEST_DAMAGE_PAGE_FILES=1).
    bool damagePageFiles = false;
    // The program ends at once (as SIGKILL would) right after its N-th
    // rename or move of a file it writes; 0: never
    // (HXHOST_TEST_STOP_AFTER_RENAME=N).
    long stopAfterRename = 0;
    // The validator bounds a check's processes by its own count, without
    // trying a pids cgroup (HXHOST_VALIDATE_NO_CGROUP=1).
    bool noCgroup = false;
    // The picture loops keep to their 128-bit vector paths, as on a
    // processor without wider ones (HXHOST_TEST_NARROW_VECTORS=1).
    bool narrowVectors = false;
    // The library file the GeoTIFF writer and reader load in place of
    // libgeotiff, as if it were the one installed; empty: libgeotiff
    // (HXHOST_TEST_GEOTIFF_LIBRARY=FILE).
    std::string geoTiffLibrary;
};

// Sets the switches above that the program takes from its environment.
void ReadSwitchesFromEnvironment();

TestSwitches& Switches();

}  // namespace host::runtime
