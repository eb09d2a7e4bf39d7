// ROP3 to engine ROP code. The engine combines one operand with the destination; a ROP3 that
// uses the destination and at most one of pattern or source reduces to such a function.
#include "disp/engine.h"

namespace {

// Engine code bits: 3 = operand 1 and destination 1, 2 = operand 1 and destination 0,
// 1 = operand 0 and destination 1, 0 = both 0. ROP3 bit index = P * 4 + S * 2 + D.
constexpr ULONG EngineCode(ULONG rop3, ULONG operandShift) {
    ULONG code = 0;
    for (ULONG op = 0; op < 2; ++op) {
        for (ULONG d = 0; d < 2; ++d) {
            ULONG bit = (rop3 >> ((op << operandShift) | d)) & 1;
            code |= bit << (op * 2 + d);
        }
    }
    return code;
}

// True when the ROP3 does not depend on the operand at bit position shift (2 = P, 1 = S).
constexpr bool Independent(ULONG rop3, ULONG shift) {
    for (ULONG i = 0; i < 8; ++i) {
        if (((rop3 >> i) & 1) != ((rop3 >> (i ^ (1u << shift))) & 1)) {
            return false;
        }
    }
    return true;
}

struct ROPTABLE {
    ULONG aul[256];
};

constexpr ROPTABLE MakeRopTable() {
    ROPTABLE t{};
    for (ULONG rop3 = 0; rop3 < 256; ++rop3) {
        if (Independent(rop3, 1)) {
            t.aul[rop3] = EngineCode(rop3, 2); // pattern and destination
        } else if (Independent(rop3, 2)) {
            t.aul[rop3] = EngineCode(rop3, 1); // source and destination
        } else {
            t.aul[rop3] = 0;
        }
    }
    return t;
}

constexpr ROPTABLE gRopTable = MakeRopTable();

static_assert(gRopTable.aul[0x00] == 0 && gRopTable.aul[0xFF] == 15);
static_assert(gRopTable.aul[0xF0] == 12 && gRopTable.aul[0xCC] == 12);
static_assert(gRopTable.aul[0x5A] == 6 && gRopTable.aul[0x66] == 6);
static_assert(gRopTable.aul[0xAA] == 10 && gRopTable.aul[0x55] == 5);
static_assert(gRopTable.aul[0x05] == 1 && gRopTable.aul[0x11] == 1);
static_assert(gRopTable.aul[0xEE] == 14 && gRopTable.aul[0xFA] == 14);
static_assert(gRopTable.aul[0xE2] == 0 && gRopTable.aul[0xB8] == 0);

} // namespace

// Rows of 16 ROP3s, checked against MakeRopTable.
// clang-format off
constexpr ULONG aulEngineRop[256] = {
     0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  2,  0,  0,  0,  0,  3, // 0x00
     0,  1,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 0x10
     0,  0,  2,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 0x20
     0,  0,  0,  3,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 0x30
     0,  0,  0,  0,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 0x40
     4,  0,  0,  0,  0,  5,  0,  0,  0,  0,  6,  0,  0,  0,  0,  7, // 0x50
     0,  0,  0,  0,  0,  0,  6,  0,  0,  0,  0,  0,  0,  0,  0,  0, // 0x60
     0,  0,  0,  0,  0,  0,  0,  7,  0,  0,  0,  0,  0,  0,  0,  0, // 0x70
     0,  0,  0,  0,  0,  0,  0,  0,  8,  0,  0,  0,  0,  0,  0,  0, // 0x80
     0,  0,  0,  0,  0,  0,  0,  0,  0,  9,  0,  0,  0,  0,  0,  0, // 0x90
     8,  0,  0,  0,  0,  9,  0,  0,  0,  0, 10,  0,  0,  0,  0, 11, // 0xA0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 11,  0,  0,  0,  0, // 0xB0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 12,  0,  0,  0, // 0xC0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 13,  0,  0, // 0xD0
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 14,  0, // 0xE0
    12,  0,  0,  0,  0, 13,  0,  0,  0,  0, 14,  0,  0,  0,  0, 15, // 0xF0
};
// clang-format on

namespace {

constexpr bool TableMatchesDefinition() {
    for (ULONG rop3 = 0; rop3 < 256; ++rop3) {
        if (aulEngineRop[rop3] != gRopTable.aul[rop3]) {
            return false;
        }
    }
    return true;
}
static_assert(TableMatchesDefinition());

} // namespace
