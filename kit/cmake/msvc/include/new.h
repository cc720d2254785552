// The allocation functions and the new handler of Microsoft's run-time.
#pragma once
#include <vcruntime_new.h>
extern "C++" {
typedef int(__cdecl* _PNH)(size_t);
_ACRTIMP _PNH __cdecl _set_new_handler(_PNH handler);
}
