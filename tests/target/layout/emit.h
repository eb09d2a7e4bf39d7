// Each number is written into the compiler's assembly output as a line "@hlv NAME VALUE", so the
// numbers of the target compiler can be read on a host that cannot run its programs.
#pragma once
#include <stddef.h>

#define HLV_EMIT(name, value) __asm__ __volatile__("\n@hlv " name " %c0" : : "i"(value))
#define HLV_RECORD(r) HLV_EMIT(#r, sizeof(r));
#define HLV_FIELD(r, f) HLV_EMIT(#r "." #f, offsetof(r, f));
