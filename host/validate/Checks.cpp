/*
 * Holds the table of all checks, with the name, scope, promise and function of each, and finds a
 * row by its name. The table is built on first use and does not change afterwards, so references
 * and pointers to its rows stay valid until the program ends. The other functions serve the checks
 * themselves: one gives the catalogue entry a subject stands for, and two give the memory limits
 * that grow with the length of a stream.
 */
#include "host/validate/Checks.h"

#include "host/runtime/PluginLibrary.h"

namespace host::validate {

const std::vector<Check>& AllChecks() {
    // The first four rows look at the plugin as a whole and the others at one device. Of the three
    // flags at the end, the first is set for the file checks, the second for the settings checks
    // that feed damaged or random streams, and the third for the rows from build-modes to threads;
    // tiles sets none. The text of a row states what its function tests, so the two must be
    // changed together.
    static const std::vector<Check> checks = {
        {"file-exports", Scope::Plugin,
         "the export table names SetupGlobalAccess, GetHeaderVersion and GetDevPlugin as functions, "
         "and the system's loader finds them",
         &CheckFileExports, true, false, false},
        {"file-version", Scope::Plugin, "GetHeaderVersion answers 4", &CheckFileVersion, true, false, false},
        {"file-bitmap", Scope::Plugin,
         "the toolbar bitmap is in the file: 24 bits, 32 rows, one 32 x 32 cell per catalogue entry",
         &CheckFileBitmap, true, false, false},
        {"catalogue", Scope::Plugin,
         "GetDevPlugin ends within 4096 entries, refuses -1, the end and a null record untouched; "
         "tags unique",
         &CheckCatalogue, false, false, false},
        {"descriptor", Scope::Device,
         "tag of four printable characters with zero padding, name, kind, factory and deleter set, "
         "empty spare text; the device made agrees and describes itself",
         &CheckDescriptor, false, false, false},
        {"instances", Scope::Device,
         "the factory called many times gives independent devices; deleting them leaves no host "
         "block or packet behind",
         &CheckInstances, false, false, false},
        {"fresh-answers", Scope::Device,
         "kind, port counts and names, box size and label rules of a fresh device", &CheckFreshAnswers,
         false, false, false},
        {"parameters", Scope::Device,
         "parameter names unique and terminated, minimum <= default <= maximum, enumeration names "
         "inside the range",
         &CheckParameters, false, false, false},
        {"settings-roundtrip", Scope::Device,
         "Save, Load into a fresh device, Save again gives the same bytes (fresh and edited)",
         &CheckSettingsRoundTrip, false, false, false},
        {"settings-prefixes", Scope::Device,
         "every prefix of the saved settings given to Load: refused, no crash, memory bounded, the "
         "device still builds",
         &CheckSettingsPrefixes, false, true, false},
        {"settings-flips", Scope::Device,
         "saved settings with every single bit flipped and seeded multi-bit flips: no crash, memory "
         "bounded, the device still builds",
         &CheckSettingsFlips, false, true, false},
        {"settings-blobs", Scope::Device,
         "seeded random blobs (empty, a few bytes, 1 MiB, and behind a valid opening) given to Load: "
         "no crash, memory bounded, the device still builds",
         &CheckSettingsBlobs, false, true, false},
        {"copyfrom", Scope::Device,
         "CopyFrom an edited device: the target keeps its deviceId and connections, and its Save, "
         "Load, Save gives the same bytes",
         &CheckCopyFrom, false, false, false},
        {"build-modes", Scope::Device,
         "every build mode on blank, ramp and noise inputs at 1 x 1, odd sizes and --size: built, "
         "results of the promised types",
         &CheckBuildModes, false, false, true},
        {"build-repeatable", Scope::Device, "two builds in fresh graphs give the same bits",
         &CheckBuildRepeatable, false, false, true},
        {"build-invalidate", Scope::Device, "Invalidate and rebuild gives the same bits",
         &CheckBuildInvalidate, false, false, true},
        {"build-progress", Scope::Device, "progress reports never go backwards", &CheckBuildProgress,
         false, false, true},
        {"build-leaks", Scope::Device,
         "after builds of every mode and deleting the graph, every packet and host block is released",
         &CheckBuildLeaks, false, false, true},
        {"build-paging", Scope::Device,
         "a build under a one-plane memory budget with paging gives the same bits as one without",
         &CheckBuildPaging, false, false, true},
        {"results-roundtrip", Scope::Device,
         "after a full build, Save and SaveOutputs; a fresh device Loads both; SaveOutputs again gives "
         "the same bytes",
         &CheckResultsRoundTrip, false, false, true},
        {"results-truncated", Scope::Device,
         "truncated saved results are refused by LoadOutputs without a leak", &CheckResultsTruncated,
         false, false, true},
        {"threads", Scope::Device,
         "two threads building two graphs at once give the same bits as one thread", &CheckThreads,
         false, false, true},
        {"tiles", Scope::Device,
         "a section and its tiles (edges shared) built from world-point inputs: says whether the "
         "tiles join the whole to the bit (tile-coherent) or show seams",
         &CheckTiles, false, false, false},
    };
    return checks;
}

const Check* FindCheck(const std::string& name) {
    // The comparison is exact and the first match wins, so a second row with the same name could
    // never be found. The result points into the static table and must not be deleted.
    for (const Check& check : AllChecks())
        if (name == check.name) return &check;
    // An unknown name gives null, which the caller has to test before using the result.
    return nullptr;
}

// The index must be one of the catalogue, since nothing is tested here: a negative one would turn
// into a huge size_t. The entry belongs to the library, so the reference must not outlive it.
const DeviceDescriptor& Subject::Descriptor() const { return library->Catalogue()[static_cast<size_t>(index)]; }

// A fixed 64 MiB plus 64 bytes for each byte of the stream. An empty stream is allowed 67108864
// bytes and one of 100 bytes 67115264. The sum is taken in 64 bits, so large streams do not wrap
// at 4 GiB.
uint64_t MemoryBoundFor(uint64_t streamBytes) { return (uint64_t(64) << 20) + 64 * streamBytes; }

// The limit for a stream of 1 MiB, the largest blob the settings-blobs row names: 64 MiB fixed
// plus 64 MiB for the stream, 128 MiB together. If a check feeds longer streams, this size must
// grow with them.
uint64_t LargestMemoryBound() { return MemoryBoundFor(uint64_t(1) << 20); }

}  // namespace host::validate
