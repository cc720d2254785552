// Wine's time.h and timespec_get and localtime_s, which Microsoft's header
// defines inline over ucrtbase's.
#pragma once
#include_next <time.h>
#ifdef __cplusplus
extern "C" {
#ifndef _CRT_NO_TIME_T
struct timespec {
  time_t tv_sec;
  long tv_nsec;
};
#endif
#define TIME_UTC 1
#ifdef _USE_32BIT_TIME_T
// time_t is 32 bits wide in this branch, so its pointers fit only the 32-bit exports; the 64-bit
// ones would read or write past the caller's objects.
_ACRTIMP int __cdecl _timespec32_get(struct timespec*, int);
// Returns base on success and 0 on failure.
inline int __cdecl timespec_get(struct timespec* time, int base) { return _timespec32_get(time, base); }
_ACRTIMP errno_t __cdecl _localtime32_s(struct tm*, const __time32_t*);
// The result comes first and an error code is returned, unlike C11's function of the same name.
inline errno_t __cdecl localtime_s(struct tm* result, const time_t* time) { return _localtime32_s(result, time); }
#else
_ACRTIMP int __cdecl _timespec64_get(struct timespec*, int);
inline int __cdecl timespec_get(struct timespec* time, int base) { return _timespec64_get(time, base); }
_ACRTIMP errno_t __cdecl _localtime64_s(struct tm*, const __time64_t*);
inline errno_t __cdecl localtime_s(struct tm* result, const time_t* time) { return _localtime64_s(result, time); }
#endif
}
#endif
