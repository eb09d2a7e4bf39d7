// Which overlay surfaces the chip can show, the block shape CreateSurface gives the surfaces the
// driver shapes, and the mapping of video memory into a process.
#include "rig.h"

namespace hlv::ddrawtest {
namespace {

// Calls the CanCreateSurface, CreateSurface and MapMemory callbacks directly on hand-made records
// and checks the two answers they give: the return code, which tells whether the driver handled
// the request, and ddRVal, which carries the result when it did. The two table-driven tests boot a
// new machine for each row, so no row inherits state from another. CreateSurface can answer not
// handled and still have done work, having written a block shape into the surface record for the
// runtime to allocate.
constexpr DWORD kNotHandled = DDHAL_DRIVER_NOTHANDLED;
constexpr DWORD kHandled = DDHAL_DRIVER_HANDLED;

TEST(DdSurface, CanCreateSurfaceByFormatChipAndMode) {
    struct Row {
        const char* what;
        unsigned chipIndex, width, height, bpp;
        DWORD caps;
        DDPIXELFORMAT pf;
        DWORD result;
        HRESULT rval;
    };
    const DWORD ovl = DDSCAPS_OVERLAY;
    // Acceptance depends on format, chip, mode width and depth together. At 24 bpp, for example,
    // CHIP_C takes YUY2 in a 640 wide mode but reports no video memory at 800, while CHIP_D takes
    // a 5-6-5 overlay at 1024.
    const Row rows[] = {
        {"YUY2", 6, 640, 480, 16, ovl, fourccFormat(FOURCC_YUY2), kHandled, DD_OK},
        {"UYVY", 6, 640, 480, 16, ovl, fourccFormat(FOURCC_UYVY), kHandled,
         DDERR_INVALIDPIXELFORMAT},
        {"5-6-5", 6, 640, 480, 8, ovl, format565(), kHandled, DD_OK},
        {"5-5-5", 6, 640, 480, 16, ovl, rgbFormat(16, 0x7C00, 0x03E0, 0x001F), kHandled,
         DDERR_INVALIDPIXELFORMAT},
        {"CHIP_B 1024 wide takes no YUV", 2, 1024, 768, 8, ovl, fourccFormat(FOURCC_YUY2),
         kHandled, DDERR_INVALIDPIXELFORMAT},
        {"CHIP_B 1024 wide, 5-6-5", 2, 1024, 768, 8, ovl, format565(), kHandled, DD_OK},
        {"CHIP_C 800 wide at 24 bpp", 5, 800, 600, 24, ovl, fourccFormat(FOURCC_YUY2),
         kHandled, DDERR_OUTOFVIDEOMEMORY},
        {"CHIP_C 640 wide at 24 bpp", 5, 640, 480, 24, ovl, fourccFormat(FOURCC_YUY2),
         kHandled, DD_OK},
        {"CHIP_D 1024 wide at 24 bpp", 6, 1024, 768, 24, ovl, format565(), kHandled, DD_OK},
        {"not an overlay", 6, 640, 480, 16, DDSCAPS_OFFSCREENPLAIN, fourccFormat(FOURCC_YUY2),
         kNotHandled, 0x55},
        {"primary", 6, 640, 480, 16, DDSCAPS_PRIMARYSURFACE, DDPIXELFORMAT{}, kHandled, DD_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(notebook(row.chipIndex, 17, row.width, row.height, row.bpp));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        ASSERT_TRUE(rig.enable());
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        desc.ddsCaps.dwCaps = row.caps;
        desc.ddpfPixelFormat = row.pf;
        DD_CANCREATESURFACEDATA cc{};
        cc.lpDD = &rig.global;
        cc.lpDDSurfaceDesc = &desc;
        // An arbitrary marker: the row that is not handled expects 0x55 back, which shows that the
        // driver left the result alone.
        cc.ddRVal = 0x55;
        EXPECT_EQ(rig.callbacks.CanCreateSurface(&cc), row.result);
        EXPECT_EQ(cc.ddRVal, row.rval) << hex(uint32_t(cc.ddRVal));
        // For an accepted FourCC format the driver also writes the bits per pixel into the
        // caller's description.
        if (row.rval == DD_OK && (row.pf.dwFlags & DDPF_FOURCC) != 0) {
            EXPECT_EQ(desc.ddpfPixelFormat.dwYUVBitCount, 16u);
        }
    }
}

// In a 1024 x 768 mode at 8 bpp the pitch is 1024 bytes.
TEST(DdSurface, CreateSurfaceShapesBlocks) {
    struct Row {
        const char* what;
        DWORD caps;
        DDPIXELFORMAT pf;
        DWORD width, height;
        DWORD descCaps;
        DWORD result;
        HRESULT rval;        // when handled
        LONG pitch;          // when shaped
        DWORD lines;
    };
    const DWORD ovl = DDSCAPS_OVERLAY;
    const DWORD plain = DDSCAPS_OFFSCREENPLAIN;
    const DDPIXELFORMAT yuy2 = fourccFormat(FOURCC_YUY2);
    // Pitch is the bytes in a line rounded up to a multiple of 16; lines is pitch times height
    // over the 1024-byte screen pitch, rounded up. So 100 pixels of 5-6-5 take 200 bytes, giving a
    // pitch of 208, and 10 such lines are 2080 bytes, or 3 screen lines. 320 x 240 YUY2 gives 640
    // x 240 / 1024 = 150, and the video port row gets 15 more.
    const Row rows[] = {
        {"320 x 240 YUY2", ovl, yuy2, 320, 240, ovl, kNotHandled, 0, 640, 150},
        {"for the video port", ovl, yuy2, 320, 240, ovl | DDSCAPS_VIDEOPORT, kNotHandled, 0, 640,
         165},
        {"100 wide 5-6-5", ovl, format565(), 100, 10, ovl, kNotHandled, 0, 208, 3},
        {"a foreign format off screen", plain, format565(), 100, 10, plain, kNotHandled, 0, 208,
         3},
        {"one line", ovl, yuy2, 1, 1, ovl, kNotHandled, 0, 16, 1},
        {"the screen's format", plain, rgbFormat(8), 64, 64, plain, kNotHandled, 0, 0, 0},
        {"no format of its own", plain, DDPIXELFORMAT{}, 64, 64, plain, kNotHandled, 0, 0, 0},
        {"primary", DDSCAPS_PRIMARYSURFACE, DDPIXELFORMAT{}, 1024, 768, DDSCAPS_PRIMARYSURFACE,
         kNotHandled, 0, 0, 0},
        {"IF09", ovl, fourccFormat(FOURCC_IF09), 64, 64, ovl, kHandled, DDERR_INVALIDPIXELFORMAT,
         0, 0},
        {"32-bit overlay", ovl, rgbFormat(32, 0xFF0000, 0xFF00, 0xFF), 64, 64, ovl, kHandled,
         DDERR_INVALIDPIXELFORMAT, 0, 0},
        {"4 bits a pixel", plain, rgbFormat(4), 64, 64, plain, kHandled, DDERR_INVALIDPIXELFORMAT,
         0, 0},
        {"12 bits a pixel", plain, rgbFormat(12), 64, 64, plain, kHandled,
         DDERR_INVALIDPIXELFORMAT, 0, 0},
        {"no pixels", ovl, yuy2, 0, 64, ovl, kHandled, DDERR_INVALIDPARAMS, 0, 0},
        // 524289 lines of 8192 bytes: the 32-bit product would wrap to a block of 8 lines.
        {"4096 x 524289 YUY2", ovl, yuy2, 4096, 524289, ovl, kHandled, DDERR_OUTOFVIDEOMEMORY,
         0, 0},
        {"taller than the heap", ovl, yuy2, 512, 4096, ovl, kHandled, DDERR_OUTOFVIDEOMEMORY, 0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(notebook(6, 17, 1024, 768, 8));
        ASSERT_TRUE(rig.booted) << rig.m.lastError();
        // The line counts in the table hold only for this pitch.
        ASSERT_EQ(rig.pdev().lDelta, 1024);
        ASSERT_TRUE(rig.enable());
        // Offset and pitch start at zero, so shaping shows up as a change and an untouched record
        // can be recognised.
        std::unique_ptr<Surface> s = rig.place(0, row.width, row.height, 0, row.pf, row.caps);
        DDSURFACEDESC desc{};
        desc.dwSize = sizeof desc;
        desc.ddsCaps.dwCaps = row.descCaps;
        desc.ddpfPixelFormat = row.pf;
        PDD_SURFACE_LOCAL list[] = {&s->lcl};
        DD_CREATESURFACEDATA cs{};
        cs.lpDD = &rig.global;
        cs.lpDDSurfaceDesc = &desc;
        cs.lplpSList = list;
        cs.dwSCnt = 1;
        cs.ddRVal = 0x55;
        EXPECT_EQ(rig.callbacks.CreateSurface(&cs), row.result);
        const DD_SURFACE_GLOBAL& g = s->gbl;
        // In the rows that are not handled, rval is a filler and is not compared.
        if (row.result == kHandled) {
            EXPECT_EQ(cs.ddRVal, row.rval) << hex(uint32_t(cs.ddRVal));
        }
        if (row.pitch != 0) {
            // This value asks the runtime to allocate a block of dwBlockSizeX bytes by
            // dwBlockSizeY lines, which is why a shaped surface is still reported as not handled.
            EXPECT_EQ(g.fpVidMem, FLATPTR(DDHAL_PLEASEALLOC_BLOCKSIZE));
            EXPECT_EQ(g.dwBlockSizeX, 1024u);
            EXPECT_EQ(g.dwBlockSizeY, row.lines);
            EXPECT_EQ(g.lPitch, row.pitch);
            EXPECT_EQ(g.dwReserved1, 1u);
            EXPECT_NE(desc.dwFlags & DDSD_PITCH, 0u);
            EXPECT_EQ(desc.lPitch, row.pitch);
        } else {
            // Left as it came: nothing shaped, nothing to allocate by block.
            EXPECT_EQ(g.fpVidMem, FLATPTR(0));
            EXPECT_EQ(g.dwReserved1, 0u);
            EXPECT_EQ(g.lPitch, 0);
            EXPECT_EQ(desc.dwFlags & DDSD_PITCH, 0u);
        }
    }
}

TEST(DdSurface, CreateSurfaceShapesEverySurfaceOfAChain) {
    Rig rig(notebook(6, 17, 1024, 768, 16));
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    const DWORD caps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    std::vector<std::unique_ptr<Surface>> chain;
    std::vector<PDD_SURFACE_LOCAL> list;
    for (int i = 0; i < 3; ++i) {
        chain.push_back(rig.place(0, 320, 240, 0, fourccFormat(FOURCC_YUY2), caps));
        // Each Surface is allocated on its own, so this address stays good when the chain vector
        // grows.
        list.push_back(&chain.back()->lcl);
    }
    // No pixel format is given here, so the shape has to come from the format in each surface's
    // own record.
    DDSURFACEDESC desc{};
    desc.ddsCaps.dwCaps = caps;
    DD_CREATESURFACEDATA cs{};
    cs.lpDD = &rig.global;
    cs.lpDDSurfaceDesc = &desc;
    cs.lplpSList = list.data();
    cs.dwSCnt = DWORD(list.size());
    EXPECT_EQ(rig.callbacks.CreateSurface(&cs), kNotHandled);
    for (const auto& s : chain) {
        EXPECT_EQ(s->gbl.fpVidMem, FLATPTR(DDHAL_PLEASEALLOC_BLOCKSIZE));
        EXPECT_EQ(s->gbl.lPitch, 640);
        EXPECT_EQ(s->gbl.dwBlockSizeY, 75u); // 240 x 640 / 2048
        EXPECT_EQ(s->gbl.ddpfSurface.dwYUVBitCount, 16u);
        EXPECT_EQ(s->gbl.dwReserved1, 1u);
    }
}

TEST(DdSurface, MapMemoryThroughTheMiniport) {
    Rig rig;
    ASSERT_TRUE(rig.booted) << rig.m.lastError();
    ASSERT_TRUE(rig.enable());
    int process = 0;
    DD_MAPMEMORYDATA mm{};
    mm.lpDD = &rig.global;
    mm.hProcess = &process;
    mm.bMap = TRUE;
    EXPECT_EQ(rig.callbacks.MapMemory(&mm), kHandled);
    EXPECT_EQ(mm.ddRVal, DD_OK);
    EXPECT_EQ(mm.fpProcess, FLATPTR(rig.chip().vramBase()));
    // The structure is reused as it stands, so the unmap request carries the address that the map
    // call returned in fpProcess.
    mm.bMap = FALSE;
    EXPECT_EQ(rig.callbacks.MapMemory(&mm), kHandled);
    EXPECT_EQ(mm.ddRVal, DD_OK);

    rig.m.miniport().failNth(IOCTL_VIDEO_SHARE_VIDEO_MEMORY);
    mm.bMap = TRUE;
    // Cleared because the earlier mapping's address may still be in it; the zero checked below
    // then shows that a failed map hands out no address.
    mm.fpProcess = 0;
    EXPECT_EQ(rig.callbacks.MapMemory(&mm), kHandled);
    EXPECT_EQ(mm.ddRVal, DDERR_GENERIC);
    EXPECT_EQ(mm.fpProcess, FLATPTR(0));
    // Disabling by hand closes the session before the shutdown report is taken; the disable in
    // Rig's destructor then has nothing to do.
    rig.disable();
    const machine::TeardownReport report = rig.m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

} // namespace
} // namespace hlv::ddrawtest
