// Sizes and offsets of the records the host and the driver image share: the interface records,
// and the driver's device, surface and block records (the machine reads a device bitmap's pixels
// through them, tests inspect them). Compiled once by the cross compiler into a probe image and
// once into the 32-bit host, and compared: the two layouts must agree field for field.
#pragma once

#include "ddi/ddraw.h"
#include "ddi/gdi.h"
#include "ddi/video.h"
#include "disp/pdev.h"

// A single list of rows, each a label and a sizeof or offsetof expression, serves as the source of
// both tables being compared. A user passes a two-argument macro as X; the rows carry no
// separators, so X must supply the comma, as HLV_ENTRY in the layout test does. The expressions
// are evaluated by whichever compiler expands them, so one row can give two numbers. The test
// pairs entries by index, so a row added, removed or moved here needs both binaries rebuilt. Every
// row but the last ends in a backslash; a line comment placed between rows would swallow the rest
// of the list.
#define HLV_SHARED_LAYOUTS(X)                                                                      \
    X("LARGE_INTEGER", sizeof(LARGE_INTEGER))                                                      \
    X("DRVFN", sizeof(DRVFN))                                                                      \
    X("DRVENABLEDATA", sizeof(DRVENABLEDATA))                                                      \
    X("DEVMODEW", sizeof(DEVMODEW))                                                                \
    X("GDIINFO", sizeof(GDIINFO))                                                                  \
    X("DEVINFO", sizeof(DEVINFO))                                                                  \
    X("SURFOBJ", sizeof(SURFOBJ))                                                                  \
    X("CLIPOBJ", sizeof(CLIPOBJ))                                                                  \
    X("ENUMRECTS", sizeof(ENUMRECTS))                                                              \
    X("XLATEOBJ", sizeof(XLATEOBJ))                                                                \
    X("BRUSHOBJ", sizeof(BRUSHOBJ))                                                                \
    X("PALOBJ", sizeof(PALOBJ))                                                                    \
    X("GLYPHBITS", sizeof(GLYPHBITS))                                                              \
    X("GLYPHPOS", sizeof(GLYPHPOS))                                                                \
    X("STROBJ", sizeof(STROBJ))                                                                    \
    X("FONTOBJ", sizeof(FONTOBJ))                                                                  \
    X("PATHOBJ", sizeof(PATHOBJ))                                                                  \
    X("PATHDATA", sizeof(PATHDATA))                                                                \
    X("LINEATTRS", sizeof(LINEATTRS))                                                              \
    X("DDPIXELFORMAT", sizeof(DDPIXELFORMAT))                                                      \
    X("DDSURFACEDESC", sizeof(DDSURFACEDESC))                                                      \
    X("DDBLTFX", sizeof(DDBLTFX))                                                                  \
    X("VMEMHEAP", sizeof(VMEMHEAP))                                                                \
    X("VIDEOMEMORY", sizeof(VIDEOMEMORY))                                                          \
    X("VIDEOMEMORYINFO", sizeof(VIDEOMEMORYINFO))                                                  \
    X("DDNTCORECAPS", sizeof(DDNTCORECAPS))                                                        \
    X("DD_DIRECTDRAW_GLOBAL", sizeof(DD_DIRECTDRAW_GLOBAL))                                        \
    X("DD_SURFACE_GLOBAL", sizeof(DD_SURFACE_GLOBAL))                                              \
    X("DD_SURFACE_MORE", sizeof(DD_SURFACE_MORE))                                                  \
    X("DD_SURFACE_LOCAL", sizeof(DD_SURFACE_LOCAL))                                                \
    X("DD_SURFACE_INT", sizeof(DD_SURFACE_INT))                                                    \
    X("DD_ATTACHLIST", sizeof(DD_ATTACHLIST))                                                      \
    X("DD_CREATESURFACEDATA", sizeof(DD_CREATESURFACEDATA))                                        \
    X("DD_CANCREATESURFACEDATA", sizeof(DD_CANCREATESURFACEDATA))                                  \
    X("DD_DESTROYSURFACEDATA", sizeof(DD_DESTROYSURFACEDATA))                                      \
    X("DD_FLIPDATA", sizeof(DD_FLIPDATA))                                                          \
    X("DD_LOCKDATA", sizeof(DD_LOCKDATA))                                                          \
    X("DD_UNLOCKDATA", sizeof(DD_UNLOCKDATA))                                                      \
    X("DD_BLTDATA", sizeof(DD_BLTDATA))                                                            \
    X("DD_GETBLTSTATUSDATA", sizeof(DD_GETBLTSTATUSDATA))                                          \
    X("DD_GETFLIPSTATUSDATA", sizeof(DD_GETFLIPSTATUSDATA))                                        \
    X("DD_WAITFORVERTICALBLANKDATA", sizeof(DD_WAITFORVERTICALBLANKDATA))                          \
    X("DD_GETSCANLINEDATA", sizeof(DD_GETSCANLINEDATA))                                            \
    X("DD_MAPMEMORYDATA", sizeof(DD_MAPMEMORYDATA))                                                \
    X("DD_FREEDRIVERMEMORYDATA", sizeof(DD_FREEDRIVERMEMORYDATA))                                  \
    X("DD_SETEXCLUSIVEMODEDATA", sizeof(DD_SETEXCLUSIVEMODEDATA))                                  \
    X("DD_CALLBACKS", sizeof(DD_CALLBACKS))                                                        \
    X("DD_SURFACECALLBACKS", sizeof(DD_SURFACECALLBACKS))                                          \
    X("DD_PALETTECALLBACKS", sizeof(DD_PALETTECALLBACKS))                                          \
    X("DD_NTCALLBACKS", sizeof(DD_NTCALLBACKS))                                                    \
    X("DD_HALINFO", sizeof(DD_HALINFO))                                                            \
    X("VIDEO_MODE_INFORMATION", sizeof(VIDEO_MODE_INFORMATION))                                    \
    X("VIDEO_MEMORY", sizeof(VIDEO_MEMORY))                                                        \
    X("VIDEO_MEMORY_INFORMATION", sizeof(VIDEO_MEMORY_INFORMATION))                                \
    X("VIDEO_PUBLIC_ACCESS_RANGES", sizeof(VIDEO_PUBLIC_ACCESS_RANGES))                            \
    X("VIDEO_SHARE_MEMORY", sizeof(VIDEO_SHARE_MEMORY))                                            \
    X("VIDEO_SHARE_MEMORY_INFORMATION", sizeof(VIDEO_SHARE_MEMORY_INFORMATION))                    \
    X("VIDEO_CLUT", sizeof(VIDEO_CLUT))                                                            \
    X("VIDEO_POINTER_ATTRIBUTES", sizeof(VIDEO_POINTER_ATTRIBUTES))                                \
    X("VIDEO_POINTER_CAPABILITIES", sizeof(VIDEO_POINTER_CAPABILITIES))                            \
    X("VMBLOCK", sizeof(VMBLOCK))                                                                  \
    X("SURFREC", sizeof(SURFREC))                                                                  \
    X("PDEV", sizeof(PDEV))                                                                        \
    X("PDEV::liFlipTime", offsetof(PDEV, liFlipTime))                                              \
    X("PDEV::liFramePeriod", offsetof(PDEV, liFramePeriod))                                        \
    X("PDEV::bFlipPending", offsetof(PDEV, bFlipPending))                                          \
    X("PDEV::pDdHeapNode", offsetof(PDEV, pDdHeapNode))                                            \
    X("PDEV::pjIoAlias", offsetof(PDEV, pjIoAlias))                                                \
    X("PDEV::pVport", offsetof(PDEV, pVport))                                                      \
    X("PDEV::pjScratch", offsetof(PDEV, pjScratch))                                                \
    X("PDEV::pvmbScreen", offsetof(PDEV, pvmbScreen))                                              \
    X("PDEV::cjVideoMemory", offsetof(PDEV, cjVideoMemory))                                        \
    X("VMEMHEAP::liPhysAGPBase", offsetof(VMEMHEAP, liPhysAGPBase))                                \
    X("SURFREC::pvmb", offsetof(SURFREC, pvmb))                                                    \
    X("SURFREC::iLocation", offsetof(SURFREC, iLocation))                                          \
    X("VMBLOCK::pjBits", offsetof(VMBLOCK, pjBits))                                                \
    X("SURFREC::ppdev", offsetof(SURFREC, ppdev))                                                  \
    X("SURFREC::cx", offsetof(SURFREC, cx))                                                        \
    X("SURFREC::cy", offsetof(SURFREC, cy))                                                        \
    X("SURFREC::pso", offsetof(SURFREC, pso))                                                      \
    X("PDEV::lDelta", offsetof(PDEV, lDelta))

// One expanded row, in the form that crosses from the image to the host. The probe's Layouts
// export returns a pointer to an array of these and writes their number through its ULONG
// argument; the host then steps through that array with its own sizeof. This record must therefore
// lay out alike on both sides without being in the list itself. A pointer and an unsigned long
// take 4 bytes each on both 32-bit targets, giving 8 bytes in all with value at offset 4 and no
// padding. A 64-bit field here could be aligned differently by the two compilers and break the
// indexing.
struct HLV_LAYOUT_ENTRY {
    // The row's label. The test compares it by text, since the same literal has different
    // addresses in the two binaries. It is checked at each index along with the value, so tables
    // built from differently ordered lists of equal length show up as label mismatches and not
    // just as puzzling numbers. The form of the label says what the number is: a bare type name
    // such as "PDEV" goes with a size, and "PDEV::lDelta" with an offset. Text reached through the
    // image's table belongs to the image, which has to stay loaded while it is read.
    const char* name;
    // The size or offset in bytes. A typical disagreement comes from a 4-byte field followed by a
    // 64-bit one: with 4-byte alignment the second field is at offset 4 and the record is 12 bytes
    // long, with 8-byte alignment they become 8 and 16. The size row shows that something moved,
    // an offset row shows which field. The type is unsigned long because it has 32 bits both in
    // the Windows image and on a 32-bit Linux host; on a 64-bit Linux host it would grow to 8
    // bytes and the two entry arrays would no longer match.
    unsigned long value;
};
