// Basic scalar and handle types of the platform interfaces, with their i386 widths.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef int8_t CHAR;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t INT;
typedef int32_t BOOL;
typedef uint32_t FLONG;
typedef uint32_t ROP4;
typedef uint32_t MIX;
typedef uint32_t HRESULT_T;
// Windows i386 aligns a 64-bit field to 8 bytes inside a record, the Linux i386 ABI only to 4:
// the explicit alignment gives records built on these types the interface's layout on both.
typedef int64_t LONGLONG __attribute__((aligned(8)));
typedef uint64_t ULONGLONG __attribute__((aligned(8)));
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t SIZE_T;
typedef char16_t WCHAR;
typedef void VOID;

typedef BYTE* PBYTE;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef void* PVOID;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef WCHAR* LPWSTR;

struct HLV_ALIGN64_CHECK {
    ULONG ul;
    LONGLONG ll;
};
static_assert(offsetof(HLV_ALIGN64_CHECK, ll) == 8, "64-bit fields are 8-aligned in records");

// Both views share the same eight bytes. On a little-endian machine QuadPart 0x100000002 reads
// back as LowPart 2 and HighPart 1.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

#define TRUE 1
#define FALSE 0

// Gives each handle its own pointer type, so passing one kind for another fails to compile.
#define DECLARE_HANDLE_TYPE(name)                                                                  \
    struct name##__ {                                                                              \
        int unused;                                                                                \
    };                                                                                             \
    typedef struct name##__* name

typedef void* HANDLE;
DECLARE_HANDLE_TYPE(HDEV);
DECLARE_HANDLE_TYPE(DHPDEV);
DECLARE_HANDLE_TYPE(DHSURF);
DECLARE_HANDLE_TYPE(HSURF);
DECLARE_HANDLE_TYPE(HBITMAP);
DECLARE_HANDLE_TYPE(HPALETTE);
DECLARE_HANDLE_TYPE(HSEMAPHORE);
DECLARE_HANDLE_TYPE(HDRVOBJ);
typedef ULONG IDENT;
typedef ULONG HGLYPH;

#if defined(__i386__)
#define HLV_I386 1
#else
#define HLV_I386 0
#endif

// The interface's calling convention: every entry point, engine service, object service and
// DirectDraw/video-port callback is stdcall on i386 (callee pops its arguments). Elsewhere there
// is one convention and the macro is empty.
#if HLV_I386
#define APIENTRY __attribute__((stdcall))
#else
#define APIENTRY
#endif
