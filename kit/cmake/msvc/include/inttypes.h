// Wine's inttypes.h and the functions ucrtbase exports but Wine's header
// omits.
#pragma once
#include_next <inttypes.h>
#ifdef __cplusplus
extern "C" {
typedef struct {
  intmax_t quot;
  intmax_t rem;
} imaxdiv_t;
_ACRTIMP intmax_t __cdecl imaxabs(intmax_t);
_ACRTIMP imaxdiv_t __cdecl imaxdiv(intmax_t, intmax_t);
_ACRTIMP intmax_t __cdecl wcstoimax(const wchar_t*, wchar_t**, int);
_ACRTIMP uintmax_t __cdecl wcstoumax(const wchar_t*, wchar_t**, int);
}
#endif
