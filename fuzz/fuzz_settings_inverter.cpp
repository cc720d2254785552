// Settings form ("EXIV" envelope, "SPRK", parameter block) read by a Inverter.
#include "devices/Inverter.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzing::FuzzSettings<Inverter>(data, size);
}
