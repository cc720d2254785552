// Wine's wchar.h with the conversion state of Microsoft's run-time: an
// 8-byte record (the stream positions of the C++ library carry one), where
// Wine's header has an int.
#pragma once
#ifndef __cplusplus
#include_next <wchar.h>
#else
// Wine's type and the functions that take it are declared under other names while its header is
// read. Otherwise the declarations below would clash with them, because C functions cannot be
// overloaded on the type of the state.
#define mbstate_t hx_wine_mbstate_t
#define mbrlen hx_wine_mbrlen
#define mbrtowc hx_wine_mbrtowc
#define mbsrtowcs hx_wine_mbsrtowcs
#define wcrtomb hx_wine_wcrtomb
#define wcsrtombs hx_wine_wcsrtombs
#include_next <wchar.h>
#undef mbstate_t
#undef mbrlen
#undef mbrtowc
#undef mbsrtowcs
#undef wcrtomb
#undef wcsrtombs
#include <_mbstatet.h>
extern "C" {
typedef _Mbstatet mbstate_t;
_ACRTIMP size_t __cdecl mbrlen(const char*, size_t, mbstate_t*);
_ACRTIMP size_t __cdecl mbrtowc(wchar_t*, const char*, size_t, mbstate_t*);
_ACRTIMP size_t __cdecl mbsrtowcs(wchar_t*, const char**, size_t, mbstate_t*);
_ACRTIMP size_t __cdecl wcrtomb(char*, wchar_t, mbstate_t*);
_ACRTIMP size_t __cdecl wcsrtombs(char*, const wchar_t**, size_t, mbstate_t*);
_ACRTIMP long double __cdecl wcstold(const wchar_t*, wchar_t**);
// Leaves the stream alone and gives back the requested mode, so a query with mode 0 reports no
// orientation.
inline int __cdecl fwide(FILE*, int mode) { return mode; }
// A null state counts as initial; otherwise a nonzero _Wchar means that a character is partly
// converted.
inline int __cdecl mbsinit(const mbstate_t* state) { return !state || state->_Wchar == 0; }
inline int __cdecl vfwscanf(FILE* file, const wchar_t* format, va_list args) {
  return __stdio_common_vfwscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, file, format, nullptr, args);
}
// No length is given, so the buffer has to end with a null character.
inline int __cdecl vswscanf(const wchar_t* buffer, const wchar_t* format, va_list args) {
  return __stdio_common_vswscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, buffer, size_t(-1), format, nullptr, args);
}
inline int __cdecl vwscanf(const wchar_t* format, va_list args) { return vfwscanf(stdin, format, args); }
}
#endif
