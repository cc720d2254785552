// What the processor the program runs on can do, for loops that have a path
// for a wider instruction set beside the one every build of the target has
// and choose it at run time.
#pragma once

namespace hxkit {

// Whether the processor runs AVX2 (and the system keeps its 256-bit
// registers), asked once; false in builds for Windows, for other processors
// and for compilers that cannot build single functions for AVX2, none of
// which has AVX2 paths.
bool ProcessorHasAvx2();

}  // namespace hxkit
