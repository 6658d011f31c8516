// KAVOR_VECTOR_CLONES: a loop that the compiler forms several points at a
// time in also gets a copy built for AVX2, which the loader chooses where the
// processor has it. The copy performs the same IEEE operations on the same
// values (the build forbids contracting them into fused multiply-adds), so
// its results are the same bits, formed four points at a time rather than
// two. GCC only: Clang does not clone function templates. Not under
// ThreadSanitizer, whose runtime is not yet set up when the loader runs the
// resolver that chooses the copy (the program crashes before main).
#pragma once

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && \
    !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KAVOR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KAVOR_VECTOR_CLONES
#endif
