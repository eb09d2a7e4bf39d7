// The private escape: a control utility reaches the miniport's display functions and the chip's
// registers through it. It comes from user mode, so every access stays within the caller's two
// buffers and the mapped register block, and a request too short for what it uses is refused.
#include "ddi/hlvioctl.h"
#include "disp/display/display.h"
#include "disp/entry/entry.h"
#include "disp/hw.h"

namespace {

// The registers of the block, the same on every chip: the lower half and the upper half from
// 0x80000. The host data window above them is the engine's data port, not a register, and stays
// out of reach.
constexpr ULONGLONG cjRegisterBlock = HLV_HOST_DATA;

constexpr ULONG cjWord = 4;

// How a relayed sub-function uses the caller's buffers, and what it answers.
enum : BYTE {
    ESC_NONE = 0,     // no request: answered 0
    ESC_IN = 1,       // (pvIn, cjIn) go to the miniport as input
    ESC_OUT = 2,      // (pvOut, cjOut) go to the miniport as output
    ESC_RECONFIG = 4, // may have switched outputs: re-read the configuration and answer with that
};

struct ESCRELAY {
    ULONG ulCode;
    BYTE flUse;
    BYTE ulResult; // unless ESC_RECONFIG
};

// By sub-function. 1 and 2 are answered by the driver itself (below).
constexpr ESCRELAY aEscRelay[] = {
    /*  0 */ {0, ESC_NONE, 0},
    /*  1 */ {IOCTL_HLV_DISPLAY(1), ESC_OUT, 1},
    /*  2 */ {0, ESC_NONE, 1},
    /*  3 */ {IOCTL_HLV_DISPLAY(3), ESC_OUT, 1},
    /*  4 */ {IOCTL_HLV_DISPLAY(4), ESC_IN | ESC_RECONFIG, 0},
    /*  5 */ {IOCTL_HLV_DISPLAY(5), ESC_OUT, 1},
    /*  6 */ {IOCTL_HLV_DISPLAY(6), ESC_IN, 1},
    /*  7 */ {IOCTL_HLV_DISPLAY(7), ESC_IN | ESC_OUT, 1},
    /*  8 */ {IOCTL_HLV_DISPLAY(8), ESC_IN, 1},
    /*  9 */ {IOCTL_HLV_DISPLAY(9), ESC_OUT, 1},
    /* 10 */ {IOCTL_HLV_DISPLAY(10), ESC_IN, 1},
    /* 11 */ {IOCTL_HLV_SET_OUTPUT_MODE, ESC_IN | ESC_OUT | ESC_RECONFIG, 0},
    /* 12 */ {0, ESC_NONE, 0},
    /* 13 */ {IOCTL_HLV_DISPLAY(15), ESC_IN, 1},
    /* 14 */ {IOCTL_HLV_DISPLAY(16), ESC_OUT, 1},
    /* 15 */ {IOCTL_HLV_DISPLAY(17), ESC_OUT, 1},
    /* 16 */ {IOCTL_HLV_QUERY_OUTPUT_MODE, ESC_OUT, 1},
    /* 17 */ {IOCTL_HLV_QUERY_OUTPUT_FLAGS, ESC_OUT, 1}, // an earlier code before CHIP_D
    /* 18 */ {IOCTL_HLV_SET_OUTPUT_FLAGS, ESC_IN | ESC_RECONFIG, 0},
    /* 19 */ {IOCTL_HLV_DISPLAY(20), ESC_IN | ESC_RECONFIG, 0},
    /* 20 */ {IOCTL_HLV_DISPLAY(23), ESC_IN, 0},
    /* 21 */ {IOCTL_HLV_DISPLAY(24), ESC_IN, 0},
    /* 22 */ {IOCTL_HLV_DISPLAY(25), ESC_OUT, 0},
    /* 23 */ {IOCTL_HLV_DISPLAY(26), ESC_IN, 0},
    /* 24 */ {IOCTL_HLV_DISPLAY(27), ESC_OUT, 0},
    /* 25 */ {IOCTL_HLV_DISPLAY(28), ESC_IN, 0},
    /* 26 */ {IOCTL_HLV_DISPLAY(29), ESC_OUT, 0},
    /* 27 */ {IOCTL_HLV_DISPLAY(30), ESC_IN, 0},
    /* 28 */ {IOCTL_HLV_DISPLAY(31), ESC_OUT, 0},
    /* 29 */ {IOCTL_HLV_DISPLAY(32), ESC_IN, 0},
    /* 30 */ {0, ESC_NONE, 0},
    /* 31 */ {0, ESC_NONE, 0},
    /* 32 */ {0, ESC_NONE, 0},
    /* 33 */ {IOCTL_HLV_DISPLAY(34), ESC_OUT, 1},
};
constexpr ULONG cEscRelay = sizeof(aEscRelay) / sizeof(aEscRelay[0]);
static_assert(cEscRelay == HLV_HVGX_LAST_RELAYED + 1, "one row per sub-function 0 ... 33");

// Sub-function 1 reports chips whose miniport reply has both of these bits as CHIP_B.
constexpr ULONG ulEarlyChipBits = 0x84;

// The caller's buffers need not be aligned; words are read and written byte by byte.
inline ULONG ulGetWord(const void* pv, ULONG iByte) {
    const BYTE* pj = static_cast<const BYTE*>(pv) + iByte;
    return ULONG(pj[0]) | ULONG(pj[1]) << 8 | ULONG(pj[2]) << 16 | ULONG(pj[3]) << 24;
}
inline void vPutWord(void* pv, ULONG iByte, ULONG ul) {
    BYTE* pj = static_cast<BYTE*>(pv) + iByte;
    for (ULONG i = 0; i < cjWord; ++i) {
        pj[i] = BYTE(ul >> (8 * i));
    }
}

inline void vPortUnlock() {
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_INDEX), 0x09);
    WRITE_PORT_UCHAR(HLV_PORT8(PORT_GR_DATA), HLV_EXT_UNLOCK);
}

ULONG ulEscape0C30(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
    if (cjIn < cjWord) {
        return 0;
    }
    const BYTE* pjIn = static_cast<const BYTE*>(pvIn);
    USHORT usQuery = USHORT(pjIn[2] | pjIn[3] << 8);
    if (usQuery == HLV_0C30_QUERY_CHIP_CODE) {
        // The answer is 16 bits at byte 4.
        if (cjOut < 6) {
            return 0;
        }
        BYTE* pjOut = static_cast<BYTE*>(pvOut);
        pjOut[4] = BYTE(ppdev->ulChipCode);
        pjOut[5] = BYTE(ppdev->ulChipCode >> 8);
        return 1;
    }
    if (cjOut < cjWord) {
        return 0;
    }
    return dwMiniport(ppdev, IOCTL_HLV_DISPLAY_0C30, pvIn, cjIn, pvOut, cjOut) == 0 ? 1 : 0;
}

ULONG ulRegisterAccess(PDEV* ppdev, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
    // Words 0-3 always; word 4 only for a write, pvOut only for a read.
    if (cjIn < 4 * cjWord) {
        return 0;
    }
    BOOL bRead = ulGetWord(pvIn, 4) == HLV_REGISTER_READ;
    ULONG ulSpace = ulGetWord(pvIn, 8);
    ULONG ulIndex = ulGetWord(pvIn, 12);
    if ((bRead && cjOut < cjWord) || (!bRead && cjIn < 5 * cjWord)) {
        return 0;
    }
    ULONG ulValue = bRead ? 0 : ulGetWord(pvIn, 16);
    if (ulSpace > HLV_REGSPACE_LAST) {
        return 0;
    }

    BYTE* pjReg = nullptr;
    if (ulSpace == HLV_REGSPACE_MMIO || ulSpace == HLV_REGSPACE_MMIO_HIGH) {
        ULONGLONG ullOffset = ulIndex;
        if (ulSpace == HLV_REGSPACE_MMIO_HIGH) {
            ullOffset += HLV_REGSPACE_HIGH_BASE;
        }
        if (ppdev->pjMmio == nullptr || ullOffset + cjWord > cjRegisterBlock) {
            return 0;
        }
        pjReg = ppdev->pjMmio + ullOffset;
    }

    vPortUnlock();
    ULONG ulRead = 0;
    if (pjReg != nullptr) {
        PULONG pul = reinterpret_cast<PULONG>(pjReg);
        if (bRead) {
            ulRead = READ_REGISTER_ULONG(pul);
        } else {
            WRITE_REGISTER_ULONG(pul, ulValue);
        }
    } else {
        static constexpr ULONG aulIndexPort[] = {PORT_CR_INDEX, PORT_GR_INDEX, PORT_SR_INDEX};
        ULONG ulPort = aulIndexPort[ulSpace];
        WRITE_PORT_UCHAR(HLV_PORT8(ulPort), BYTE(ulIndex));
        if (bRead) {
            ulRead = READ_PORT_UCHAR(HLV_PORT8(ulPort + 1));
        } else {
            WRITE_PORT_UCHAR(HLV_PORT8(ulPort + 1), BYTE(ulValue));
        }
    }
    if (bRead) {
        vPutWord(pvOut, 0, ulRead);
    }
    return 1;
}

} // namespace

extern "C" ULONG APIENTRY DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut,
                                    PVOID pvOut) {
    PDEV* ppdev = PdevOf(pso);

    if (iEsc == HLV_ESC_DISPLAY_0C30) {
        return ulEscape0C30(ppdev, cjIn, pvIn, cjOut, pvOut);
    }
    if (iEsc != HLV_ESC_HVGX || cjIn < cjWord) {
        return 0;
    }

    ULONG iSub = ulGetWord(pvIn, 0);
    if (iSub == HLV_HVGX_REGISTER_ACCESS) {
        return ulRegisterAccess(ppdev, cjIn, pvIn, cjOut, pvOut);
    }
    if (iSub >= cEscRelay) {
        return 0;
    }
    if (iSub == HLV_HVGX_DRIVER_VERSION) {
        if (cjOut < cjWord) {
            return 0;
        }
        vPutWord(pvOut, 0, HLV_DRIVER_VERSION);
        return 1;
    }

    const ESCRELAY& er = aEscRelay[iSub];
    if (er.flUse == ESC_NONE) {
        return er.ulResult;
    }
    // Sub-function 1 rewrites words 0 and 3 of the reply.
    ULONG cjOutNeeded = iSub == HLV_HVGX_QUERY_CHIP ? 4 * cjWord : cjWord;
    BOOL bOut = (er.flUse & ESC_OUT) != 0;
    if (bOut && cjOut < cjOutNeeded) {
        return 0;
    }
    BOOL bIn = (er.flUse & ESC_IN) != 0;
    ULONG ulCode = er.ulCode;
    if (ulCode == IOCTL_HLV_QUERY_OUTPUT_FLAGS && ppdev->ulChipCode < CHIP_D) {
        ulCode = IOCTL_HLV_QUERY_OUTPUT_FLAGS_EARLY;
    }
    // The miniport's answer is the utility's to read. A request it refused is refused, and
    // nothing is made up from what the caller's buffer held.
    BOOL bDone = dwMiniport(ppdev, ulCode, bIn ? pvIn : nullptr, bIn ? cjIn : 0,
                            bOut ? pvOut : nullptr, bOut ? cjOut : 0) == 0;

    if ((er.flUse & ESC_RECONFIG) != 0) {
        // Outputs are read back even after a refusal: the miniport may have switched part of
        // the way. Before CHIP_D the read only clears flOutput and answers TRUE.
        BOOL bRead = bOutputConfigRead(ppdev);
        return bDone && bRead ? 1 : 0;
    }
    if (!bDone) {
        return 0;
    }
    if (iSub == HLV_HVGX_QUERY_CHIP) {
        ULONG ulReply = ulGetWord(pvOut, 0);
        vPutWord(pvOut, 12, (ulReply >> 7) & 1);
        vPutWord(pvOut, 0,
                 (ulReply & ulEarlyChipBits) == ulEarlyChipBits ? ULONG(CHIP_B)
                                                                : ppdev->ulChipCode);
        return 1;
    }
    return er.ulResult;
}
