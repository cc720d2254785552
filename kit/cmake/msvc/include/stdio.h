// Wine's stdio.h and the scanning functions that Microsoft's headers define
// inline.
#pragma once
#include_next <stdio.h>
#ifdef __cplusplus
extern "C" {
_ACRTIMP errno_t __cdecl _get_stream_buffer_pointers(FILE*, char***, char***, int**);
// The null argument is the locale; with none given, the current one applies.
inline int __cdecl vfscanf(FILE* file, const char* format, va_list args) {
  return __stdio_common_vfscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, file, format, nullptr, args);
}
// size_t(-1) stands for a buffer of no stated length, so the text has to end with a null character
// for scanning to stop.
inline int __cdecl vsscanf(const char* buffer, const char* format, va_list args) {
  return __stdio_common_vsscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, buffer, size_t(-1), format, nullptr, args);
}
inline int __cdecl vscanf(const char* format, va_list args) { return vfscanf(stdin, format, args); }
}
#endif
