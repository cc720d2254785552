// Wine's stdlib.h, with errno (as Microsoft's brings it in) and the
// functions Microsoft's run-time defines in its static part.
#pragma once
// On 32 bits Wine's header reaches div and ldiv through GCC-specific
// wrappers; in this ABI the records come back in registers directly.
#ifdef __cplusplus
#define div hx_wine_div
#define ldiv hx_wine_ldiv
#endif
#include_next <stdlib.h>
#include <errno.h>
#ifdef __cplusplus
#undef div
#undef ldiv
extern "C" {
// In the static part of the run-time, for each module its own.
int __cdecl atexit(void(__cdecl*)(void));
_ACRTIMP div_t __cdecl div(int, int);
_ACRTIMP ldiv_t __cdecl ldiv(long, long);
_ACRTIMP unsigned int __cdecl _set_abort_behavior(unsigned int flags, unsigned int mask);
_ACRTIMP int __cdecl _crt_at_quick_exit(void(__cdecl*)(void));
_ACRTIMP __declspec(noreturn) void __cdecl quick_exit(int);
inline int __cdecl at_quick_exit(void(__cdecl* function)(void)) { return _crt_at_quick_exit(function); }
}
#endif
