// Settings form ("EXSO" envelope, "SPRK", parameter block) read by a SimpleOutput.
#include "devices/SimpleOutput.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::FuzzSettings<SimpleOutput>(data, size);
}
