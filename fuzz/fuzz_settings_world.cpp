// Settings form ("EXSW" envelope, "SPRK", parameter block) read by a SimpleWorldEffect.
#include "devices/SimpleWorldEffect.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::FuzzSettings<SimpleWorldEffect>(data, size);
}
