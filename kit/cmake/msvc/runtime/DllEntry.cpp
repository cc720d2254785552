// The entry point of a DLL: static initializers when the process loads it,
// the module's exit table when it unloads it.
#include "Startup.h"

extern "C" int __stdcall _DllMainCRTStartup(void*, unsigned long reason, void*) {
  constexpr unsigned long processDetach = 0, processAttach = 1;
  if (reason == processAttach) {
    hx_msvc_runtime::startModule();
  } else if (reason == processDetach) {
    hx_msvc_runtime::endModule();
  }
  return 1;
}
