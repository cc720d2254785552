// Wine's winnt.h defines interlocked operations that clang has as
// builtins. Its own definitions are compiled under other names, so that
// the Windows names reach the builtins.
#pragma once
#define _InterlockedCompareExchange128 hx_wine_InterlockedCompareExchange128
#define _InterlockedAnd64 hx_wine_InterlockedAnd64
#define _InterlockedCompareExchangePointer hx_wine_InterlockedCompareExchangePointer
#define _InterlockedDecrement64 hx_wine_InterlockedDecrement64
#define _InterlockedExchangeAdd64 hx_wine_InterlockedExchangeAdd64
#define _InterlockedExchangePointer hx_wine_InterlockedExchangePointer
#define _InterlockedIncrement64 hx_wine_InterlockedIncrement64
#define _InterlockedOr64 hx_wine_InterlockedOr64
#define _InterlockedXor64 hx_wine_InterlockedXor64
#include_next <winnt.h>
#undef _InterlockedCompareExchange128
#undef _InterlockedAnd64
#undef _InterlockedCompareExchangePointer
#undef _InterlockedDecrement64
#undef _InterlockedExchangeAdd64
#undef _InterlockedExchangePointer
#undef _InterlockedIncrement64
#undef _InterlockedOr64
#undef _InterlockedXor64
