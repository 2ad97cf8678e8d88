// Compiler-specific spellings, each with a plain form for any other compiler.
#pragma once

// Hot loops are written plainly for the compiler to vectorise; on x86-64 with
// ifunc support (glibc's loader; not musl, not Windows) it also builds an AVX2
// copy, chosen once when the module loads. A build may define it empty to test
// the baseline code alone. BMPLINE_AVX2 says whether AVX2 code may be built at all.
#ifndef BMPLINE_VECTOR_CLONES
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && defined(__GLIBC__)
#define BMPLINE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define BMPLINE_AVX2 1
#else
#define BMPLINE_VECTOR_CLONES
#endif
#endif

// An inline function the compiler must inline, so that each vector copy of
// its caller gets the body compiled for its own target.
#if defined(__GNUC__)
#define BMPLINE_ALWAYS_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define BMPLINE_ALWAYS_INLINE __forceinline
#else
#define BMPLINE_ALWAYS_INLINE inline
#endif

// A short loop of fixed count unrolled whole, which the compiler leaves rolled
// when its body loads an atomic.
#if defined(__GNUC__)
#define BMPLINE_PRAGMA(text) _Pragma(#text)
#define BMPLINE_UNROLL(count) BMPLINE_PRAGMA(GCC unroll count)
#else
#define BMPLINE_UNROLL(count)
#endif
