// Settings form ("EXSG" envelope, "SPRK", parameter block) read by a SimpleGenerator.
#include "devices/SimpleGenerator.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::FuzzSettings<SimpleGenerator>(data, size);
}
