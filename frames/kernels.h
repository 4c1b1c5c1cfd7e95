#pragma once

// The bulk scan of one instruction set each, kernel_<set>.cpp, built only
// on x86-64; plain_numbers() calls the one a run takes, and only where the
// processor has its instructions.

#include "plain_numbers.h"

void plain_sse2(const char *p, const Wanted &wanted, int place, PlainNumbers &out);
void plain_avx2(const char *p, const Wanted &wanted, int place, PlainNumbers &out);
void plain_avx512(const char *p, const Wanted &wanted, int place, PlainNumbers &out);

// A kernel file's code from KLIPRO_TARGET_BEGIN("avx2,...") to
// KLIPRO_TARGET_END is built for that instruction set, and nothing else of
// the program is. Every header goes before the region: an inline function
// of a header, built there, could be the copy the linker keeps for the
// whole program. A pragma can only come from a macro.
#define KLIPRO_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define KLIPRO_TARGET_BEGIN(set)                                                                   \
    KLIPRO_PRAGMA(clang attribute push(__attribute__((target(set))), apply_to = function))
#define KLIPRO_TARGET_END KLIPRO_PRAGMA(clang attribute pop)
#else
#define KLIPRO_TARGET_BEGIN(set) KLIPRO_PRAGMA(GCC push_options) KLIPRO_PRAGMA(GCC target(set))
#define KLIPRO_TARGET_END KLIPRO_PRAGMA(GCC pop_options)
#endif
