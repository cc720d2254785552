// Peak memory a piece of code takes, on the plug-in's heap (through a
// counting operator new of the test program) and on the host's (through
// AllocMemory), measured from the moment the meter starts.
#pragma once

#include <cstdint>

namespace hxtest {

class HeapMeter {
public:
    HeapMeter();
    ~HeapMeter();
    // Highest sum of both heaps' growth seen since construction, in bytes.
    int64_t Peak() const;
};

}  // namespace hxtest
