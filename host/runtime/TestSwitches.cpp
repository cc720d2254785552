#include "host/runtime/TestSwitches.h"

namespace host::runtime {

TestSwitches& Switches() {
    static TestSwitches switches;
    return switches;
}

}  // namespace host::runtime
