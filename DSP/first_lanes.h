#pragma once
// The first `count` (1 to 7) words of an eight-word vector stored with plain
// stores of four, two and one word: the words after them (other voices')
// are not touched. Masked stores (vmaskmov) do the same but are many times
// slower on some cores (Zen 2), and they ran in every frame of a chord of
// fewer than eight voices.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

__attribute__((target("avx2"), always_inline)) inline void store_first_lanes(void* to, __m256i v, int count)
{
    char* at = static_cast<char*>(to);
    __m128i part = _mm256_castsi256_si128(v);
    if (count & 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), part);
        part = _mm256_extracti128_si256(v, 1);
        at += 16;
    }
    if (count & 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), part);
        part = _mm_unpackhi_epi64(part, part);
        at += 8;
    }
    if (count & 1)
        _mm_storeu_si32(at, part);
}
#endif
