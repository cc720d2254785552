/*
 * Combines build, processor and test switch into one answer, asked in that order.
 */
#include "host/output/WideVectors.h"

#include "host/runtime/TestSwitches.h"
#include "kit/Processor.h"

namespace host::output {

bool UseWideVectors() { return HX_WIDE_VECTORS && hxkit::ProcessorHasAvx2() && !runtime::Switches().narrowVectors; }

}  // namespace host::output
