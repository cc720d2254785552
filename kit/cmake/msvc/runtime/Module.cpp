// The module's exit table, atexit over it, and its static initializers.
#include "Startup.h"

// The compiler puts a pointer to each static initializer into .CRT$XCU;
// the linker sorts the .CRT sections by name, so these two bracket them.
#pragma section(".CRT$XCA", long, read)
#pragma section(".CRT$XCZ", long, read)
extern "C" __declspec(allocate(".CRT$XCA")) _PVFV __xc_a[] = {nullptr};
extern "C" __declspec(allocate(".CRT$XCZ")) _PVFV __xc_z[] = {nullptr};

namespace {
_onexit_table_t exitTable;
}

extern "C" int __cdecl atexit(_PVFV function) {
  return _register_onexit_function(&exitTable, reinterpret_cast<_onexit_t>(function)) == 0 ? 0 : -1;
}

extern "C" _onexit_t __cdecl _onexit(_onexit_t function) {
  return _register_onexit_function(&exitTable, function) == 0 ? function : nullptr;
}

namespace hx_msvc_runtime {
void startModule() {
  _initialize_onexit_table(&exitTable);
  _initterm(__xc_a, __xc_z);
}

void endModule() { _execute_onexit_table(&exitTable); }
}  // namespace hx_msvc_runtime

// Floating-point code refers to this symbol; Microsoft's run-time defines it.
extern "C" int _fltused = 0x9875;
// The instruction-set level Microsoft's library headers test: the lowest,
// so that only their plain code paths run.
extern "C" int __isa_available = 0;
