// The picture loops' 256-bit vector paths (AVX2), beside their 128-bit ones:
// built where the compiler can aim single functions at AVX2 (gcc and clang
// on x86), and taken where the processor runs it. Both give the same bits:
// the same operations on each sample, only more samples at once. Not built
// for Windows: clang in Microsoft's mode declares no AVX2 intrinsics for a
// build not compiled for it as a whole, and gcc there does not keep the
// stack aligned for 256-bit values.
#pragma once

#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__)) && \
    defined(__SSE2__)
#define HX_WIDE_VECTORS 1
// Marks a function whose body may use AVX2; call it only when
// UseWideVectors() says so.
#define HX_WIDE __attribute__((target("avx2")))
#else
#define HX_WIDE_VECTORS 0
#define HX_WIDE
#endif

// A function to be compiled into each caller, so that the loops in it are
// compiled for the caller's vectors.
#if defined(__GNUC__) || defined(__clang__)
#define HX_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define HX_ALWAYS_INLINE inline
#endif

namespace host::output {

// Whether the wide paths are built and the processor runs them
// (hxkit::ProcessorHasAvx2); false while the test switch narrowVectors is
// on.
bool UseWideVectors();

}  // namespace host::output
