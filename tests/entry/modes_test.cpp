// Mode enumeration and DrvEnablePDEV against a miniport whose replies the test writes: listing and
// filtering, malformed mode lists, mode selection, refusals, the capability records, the initial
// palette and the chip identification.
#include "disp/entry/entry.h"
#include "tests/entry/scripted.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using hlv::test::devmode;
using hlv::test::ScriptedEngine;
using hlv::test::videoMode;

// Size of one DEVMODEW record as DrvGetModes lays it out. The byte counts expected below are
// multiples of it: five records are 1100 bytes and two are 440.
constexpr ULONG kDevmodeBytes = 220;

// A mode the driver is expected never to list or select. Tests put it at the front of the list so
// that the first usable mode is not at position 0, which tells an index into the miniport's list
// from an index into the filtered one.
VIDEO_MODE_INFORMATION textMode() {
    return videoMode(720, 400, 4, 70, 1, false);
}

// Mode indexes follow the position in the list, as a real miniport numbers them.
std::vector<VIDEO_MODE_INFORMATION> numbered(std::vector<VIDEO_MODE_INFORMATION> modes) {
    // Both tests that check ulModeIndex build their list through this helper. The list is taken by
    // value, so the numbering is done on a copy.
    for (size_t i = 0; i < modes.size(); i++)
        modes[i].ModeIndex = ULONG(i);
    return modes;
}

// Fixture for the tests that need a miniport. Googletest builds a new one for each test, so
// scripted modes and replies do not carry over between tests. Within one test they do, which is
// why the table-driven loops set or clear the replies they depend on for every case.
class Driver : public ::testing::Test {
  protected:
    // Runs after each test body, even one that a failed ASSERT left early, so the engine's own
    // report is checked on top of whatever the test expects.
    void TearDown() override {
        hlv::gre::Report r = s.engine.report();
        EXPECT_TRUE(r.clean()) << r.text();
    }
    // The DHPDEV handed back by the driver is its PDEV pointer in opaque form, so tests can read
    // the fields directly. A refused device stays a null pointer through the cast.
    PDEV* enable(DEVMODEW dm) { return reinterpret_cast<PDEV*>(s.enablePDEV(dm)); }
    static void disable(PDEV* ppdev) { DrvDisablePDEV(reinterpret_cast<DHPDEV>(ppdev)); }

    ScriptedEngine s;
};

// --- DrvGetModes ---------------------------------------------------------------------------------

TEST_F(Driver, SizeQueryCountsEveryReportedModeUsableOrNot) {
    // The text mode and the 32-bit mode can't be used, yet all five count: 5 * 220 = 1100. The
    // size query is an upper bound, and the later listing may write fewer records.
    s.miniport.modes = {textMode(), videoMode(640, 480, 8), videoMode(640, 480, 32),
                        videoMode(800, 600, 16), videoMode(1024, 768, 24)};
    EXPECT_EQ(DrvGetModes(s.hDriver, 0, nullptr), 1100u);
    // A null buffer alone makes the call a size query; the size passed with it has no influence.
    EXPECT_EQ(DrvGetModes(s.hDriver, 100 * kDevmodeBytes, nullptr), 1100u);
}

TEST_F(Driver, WritesOnlyTheRecordsThatFit) {
    s.miniport.modes = {videoMode(640, 480, 8), videoMode(800, 600, 8), videoMode(640, 480, 16),
                        videoMode(800, 600, 16), videoMode(1024, 768, 24)};
    std::array<DEVMODEW, 3> out;
    // The pattern makes any byte written into the third record visible.
    std::memset(out.data(), 0xA5, sizeof(out));
    // Room for two records and most of a third: only whole records count.
    EXPECT_EQ(DrvGetModes(s.hDriver, 3 * kDevmodeBytes - 1, out.data()), 440u);
    // 3 * 220 - 1 = 659 bytes hold two whole records, so the call reports 440 although all five
    // modes are usable.
    EXPECT_EQ(out[0].dmPelsWidth, 640u);
    EXPECT_EQ(out[1].dmPelsWidth, 800u);
    EXPECT_EQ(out[1].dmBitsPerPel, 8u);
    const auto* third = reinterpret_cast<const uint8_t*>(&out[2]);
    for (size_t i = 0; i < sizeof(DEVMODEW); i++)
        ASSERT_EQ(third[i], 0xA5) << "byte " << i;
}

TEST_F(Driver, ListsOnlyUsableModesInMiniportOrder) {
    // Eight bits per pixel would be acceptable, but the last argument gives the mode four planes,
    // and it must be left out for that reason alone.
    VIDEO_MODE_INFORMATION planar = videoMode(640, 480, 8, 60, 4);
    VIDEO_MODE_INFORMATION fifteen = videoMode(640, 480, 15); // must come as BitsPerPlane 16
    s.miniport.modes = {textMode(),
                        videoMode(640, 480, 8, 75),
                        planar,
                        videoMode(640, 480, 32),
                        fifteen,
                        videoMode(800, 600, 16, 60),
                        videoMode(1024, 768, 24, 72)};
    std::array<DEVMODEW, 8> out{};
    // There is room for eight records, so the three returned are the result of filtering and not
    // of the buffer size: text, planar, 32-bit and 15-bit modes drop out of the seven.
    ASSERT_EQ(DrvGetModes(s.hDriver, sizeof(out), out.data()), 3 * kDevmodeBytes);

    struct Expected {
        unsigned width, height, bpp, hz;
    };
    const Expected expected[] = {{640, 480, 8, 75}, {800, 600, 16, 60}, {1024, 768, 24, 72}};
    for (size_t i = 0; i < std::size(expected); i++) {
        // Starts zeroed because the whole record is compared with memcmp: every field not set
        // below must be zero in the driver's output as well.
        DEVMODEW want{};
        const char16_t name[] = u"hlvdisp";
        // Copies the terminator too; the rest of the name field stays zero and is compared like
        // everything else.
        std::memcpy(want.dmDeviceName, name, sizeof(name));
        want.dmSpecVersion = 0x401;
        want.dmDriverVersion = 0x401;
        want.dmSize = 220;
        want.dmFields = 0x7C0000;
        want.dmBitsPerPel = expected[i].bpp;
        want.dmPelsWidth = expected[i].width;
        want.dmPelsHeight = expected[i].height;
        want.dmDisplayFrequency = expected[i].hz;
        EXPECT_EQ(std::memcmp(&want, &out[i], sizeof(DEVMODEW)), 0) << "record " << i;
    }
}

// A broken mode-list reply gives an empty list: no mode is listed or selected, nothing is read
// past the buffer and nothing stays allocated.
TEST_F(Driver, MalformedModeListsGiveNoModes) {
    // One broken reply. The announced count and entry size replace what the mode list itself would
    // give, a failing value of 0 means that no request fails, and listFetched tells whether the
    // driver should get as far as asking for the list.
    struct Case {
        const char* name;
        uint32_t announced;
        uint32_t entryBytes;
        DWORD failing;
        bool listFetched;
    };
    // The first five cases must be refused on the count reply alone. An entry size of 82 is no
    // multiple of 4, so the second entry's ULONG fields would be misaligned. 0x10000 * 0x10001 is
    // 0x100010000, which in 32 bits leaves only 0x10000, a buffer far too small for the count.
    // 0x4000 * 0x1000 does not wrap but asks for 64 MB.
    const Case cases[] = {
        {"no modes", 0, 80, 0, false},
        {"entries shorter than the record", 3, 64, 0, false},
        {"entries that would be misaligned", 3, 82, 0, false},
        {"count times size wraps 32 bits", 0x10000, 0x10001, 0, false},
        {"absurdly large list", 0x4000, 0x1000, 0, false},
        {"count request fails", 3, 80, IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES, false},
        {"list request fails", 3, 80, IOCTL_VIDEO_QUERY_AVAIL_MODES, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.miniport.modes = {videoMode(640, 480, 8), videoMode(800, 600, 8),
                            videoMode(1024, 768, 8)};
        s.miniport.announcedModes = c.announced;
        s.miniport.entryBytes = c.entryBytes;
        // The miniport is shared by all cases, so the previous case's failure and request log have
        // to go before this one is set up; otherwise the count at the end would include old
        // requests.
        s.miniport.failing = {};
        if (c.failing != 0) s.miniport.failing.insert(c.failing);
        s.miniport.log.clear();

        std::array<DEVMODEW, 4> out{};
        EXPECT_EQ(DrvGetModes(s.hDriver, 0, nullptr), 0u);
        EXPECT_EQ(DrvGetModes(s.hDriver, sizeof(out), out.data()), 0u);
        // An all-zero request accepts the first usable mode whatever it is, so a null result here
        // shows that the driver found no mode at all, not just no match.
        EXPECT_EQ(s.enablePDEV(devmode(0, 0, 0, 0)), nullptr);
        // Compares two booleans, so it fails both when the list is fetched after a bad count reply
        // and when it is not fetched after a good one.
        EXPECT_EQ(s.miniport.count(IOCTL_VIDEO_QUERY_AVAIL_MODES) != 0, c.listFetched);
        EXPECT_EQ(s.engine.pool().stats().liveBlocks, 0u);
    }
}

TEST_F(Driver, LongerEntriesAreWalkedAtTheirOwnSize) {
    s.miniport.modes = numbered({textMode(), videoMode(640, 480, 8), videoMode(800, 600, 16)});
    // Entries are now 96 bytes apart, more than the 80 of the record. The third one starts at 192;
    // stepping by the record size would look for it at 160, inside the second entry.
    s.miniport.entryBytes = 96;
    std::array<DEVMODEW, 4> out{};
    ASSERT_EQ(DrvGetModes(s.hDriver, sizeof(out), out.data()), 2 * kDevmodeBytes);
    EXPECT_EQ(out[1].dmPelsWidth, 800u);
    EXPECT_EQ(out[1].dmBitsPerPel, 16u);

    // The same stride matters when a mode is selected. The expected index is 2, not 1, because the
    // text mode keeps its place in the miniport's numbering.
    PDEV* ppdev = enable(devmode(800, 600, 16, 60));
    ASSERT_NE(ppdev, nullptr);
    EXPECT_EQ(ppdev->ulModeIndex, 2u);
    disable(ppdev);
}

// --- Mode selection ------------------------------------------------------------------------------

TEST_F(Driver, ModeSelection) {
    s.miniport.modes = numbered({textMode(), videoMode(640, 480, 32), videoMode(640, 480, 8, 60),
                                 videoMode(640, 480, 8, 75), videoMode(800, 600, 16, 60),
                                 videoMode(1024, 768, 24, 60)});
    // One request and its expected outcome. Since the list is numbered by position, modeIndex
    // serves both as the expected ulModeIndex and as the subscript of the scripted mode.
    struct Case {
        unsigned width, height, bpp, hz, flags;
        int modeIndex; // -1: refused
    };
    // The default request gives 2 because the entries at 0 (text) and 1 (32-bit) are not usable.
    // Only an all-zero request is a wildcard: a single zero, as in the 0 Hz case, is compared like
    // any other value.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 2},         // default request: the first usable mode
        {640, 480, 8, 60, 0, 2},    // exact match
        {640, 480, 8, 75, 0, 3},    // the frequency picks the entry
        {640, 480, 8, 0, 0, -1},    // 0 Hz matches only a mode reported at 0 Hz
        {640, 480, 8, 60, 2, 2},    // display flags are not compared
        {800, 600, 16, 75, 0, -1},  // no such frequency
        {800, 600, 15, 60, 0, -1},  // the 16-bit mode is not a 15-bit one
        {1024, 768, 24, 60, 0, 5},  //
        {640, 480, 32, 60, 0, -1},  // more than 24 bits
        {720, 400, 4, 70, 0, -1},   // the text mode is never usable
        {1280, 1024, 8, 60, 0, -1}, // not offered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp << "@" << c.hz
                                        << " flags " << c.flags);
        DEVMODEW dm = devmode(c.width, c.height, c.bpp, c.hz);
        dm.dmDisplayFlags = c.flags;
        PDEV* ppdev = enable(dm);
        // A refusal must also give back whatever was allocated while the modes were being
        // searched.
        if (c.modeIndex < 0) {
            EXPECT_EQ(ppdev, nullptr);
            EXPECT_EQ(s.engine.pool().stats().liveBlocks, 0u);
            continue;
        }
        ASSERT_NE(ppdev, nullptr);
        // The PDEV is checked against the scripted entry rather than the request, because the
        // default request carries no sizes of its own.
        const VIDEO_MODE_INFORMATION& m = s.miniport.modes[size_t(c.modeIndex)];
        EXPECT_EQ(ppdev->ulModeIndex, ULONG(c.modeIndex));
        EXPECT_EQ(ppdev->cxVisible, LONG(m.VisScreenWidth));
        EXPECT_EQ(ppdev->cyVisible, LONG(m.VisScreenHeight));
        EXPECT_EQ(ppdev->cModeBits, m.BitsPerPlane);
        // The hook flags are the same for every mode accepted here, whatever its depth.
        EXPECT_EQ(ppdev->flSurfHooks, 0x1439u);
        disable(ppdev);
    }
}

TEST_F(Driver, DepthAbove24IsRefusedBeforeTheMiniportIsAsked) {
    s.miniport.modes = {videoMode(640, 480, 32)};
    EXPECT_EQ(enable(devmode(640, 480, 32, 60)), nullptr);
    // An empty request count shows that the depth check comes first; the null result alone would
    // also fit a search that found nothing.
    EXPECT_EQ(s.miniport.count(IOCTL_VIDEO_QUERY_NUM_AVAIL_MODES), 0u);
}

TEST_F(Driver, CapabilityBuffersMustHoldWholeRecords) {
    s.miniport.modes = {videoMode(640, 480, 8)};
    const ULONG gdi = sizeof(GDIINFO), dev = sizeof(DEVINFO);
    struct Case {
        ULONG cjCaps, cjDevInfo;
    };
    // 304 and 300 are the i386 sizes; on a 64-bit host the records are larger.
    const Case cases[] = {{gdi - 1, dev}, {gdi, dev - 1}, {0, 0}, {304, 300}, {gdi, dev}};
    // The expected outcome is computed, not listed, so the 304/300 case works on both kinds of
    // host: it is accepted where those are the real record sizes and refused where the records are
    // larger.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cjCaps << " / " << c.cjDevInfo);
        s.miniport.log.clear();
        DHPDEV dhpdev = s.enablePDEV(devmode(640, 480, 8, 60), c.cjCaps, c.cjDevInfo);
        bool fits = c.cjCaps >= gdi && c.cjDevInfo >= dev;
        EXPECT_EQ(dhpdev != nullptr, fits);
        if (dhpdev != nullptr) {
            DrvDisablePDEV(dhpdev);
        } else {
            // Too small a buffer must be noticed before any request goes to the miniport. The log
            // was cleared at the top of the loop, so requests of an earlier case can't show up
            // here.
            EXPECT_TRUE(s.miniport.log.empty());
        }
    }
}

// --- Capability records --------------------------------------------------------------------------

TEST_F(Driver, CapabilityRecordsPerDepth) {
    struct Case {
        unsigned bpp;
        unsigned dacBits;
        FLONG caps, caps2;
        ULONG numColors, numPalReg, htFormat, ditherFormat;
        ULONG cjPixel, bitmapFormat, dacShift;
        FLONG red, green, blue;
    };
    // The 8-bit mode appears twice to show that only the DAC shift depends on the DAC width: 8 - 6
    // = 2 and 8 - 8 = 0. Palette modes have no colour masks, so these are zero, while the 16-bit
    // and 24-bit rows carry the 5-6-5 and 8-8-8 masks.
    const Case cases[] = {
        {8, 6, 0x29452C, 0xC0, 20, 256, 4, 3, 1, 3, 2, 0, 0, 0},
        {8, 8, 0x29452C, 0xC0, 20, 256, 4, 3, 1, 3, 0, 0, 0, 0},
        {16, 8, 0x21450C, 0xD0, 0xFFFFFFFF, 0, 5, 4, 2, 4, 0, 0xF800, 0x07E0, 0x001F},
        {24, 8, 0x21450C, 0xD0, 0xFFFFFFFF, 0, 6, 5, 3, 5, 0, 0xFF0000, 0xFF00, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bpp, " << c.dacBits << "-bit DAC");
        VIDEO_MODE_INFORMATION m = videoMode(800, 600, c.bpp, 72);
        m.NumberRedBits = m.NumberGreenBits = m.NumberBlueBits = c.dacBits;
        s.miniport.modes = {m};
        // Both records are filled with a pattern first, so a field the driver forgets to write
        // shows up as 0xAB bytes instead of passing as zero.
        std::memset(&s.gdi, 0xAB, sizeof(s.gdi));
        std::memset(&s.devinfo, 0xAB, sizeof(s.devinfo));
        PDEV* ppdev = enable(devmode(800, 600, c.bpp, 72));
        ASSERT_NE(ppdev, nullptr);

        const GDIINFO& g = s.gdi;
        const DEVINFO& d = s.devinfo;
        EXPECT_EQ(d.flGraphicsCaps, c.caps);
        EXPECT_EQ(d.flGraphicsCaps2, c.caps2);
        EXPECT_EQ(d.iDitherFormat, c.ditherFormat);
        EXPECT_EQ(g.ulNumColors, c.numColors);
        EXPECT_EQ(g.ulNumPalReg, c.numPalReg);
        EXPECT_EQ(g.ulHTOutputFormat, c.htFormat);
        EXPECT_EQ(g.ulHorzSize, 246u);
        EXPECT_EQ(g.ulVertSize, 184u);
        EXPECT_EQ(g.ulHorzRes, 800u);
        EXPECT_EQ(g.ulVertRes, 600u);
        EXPECT_EQ(g.cBitsPixel, c.bpp);
        EXPECT_EQ(g.cPlanes, 1u);
        EXPECT_EQ(g.ulVRefresh, 72u);
        EXPECT_EQ(g.ulDACRed, c.dacBits);
        EXPECT_EQ(g.ulDACGreen, c.dacBits);
        EXPECT_EQ(g.ulDACBlue, c.dacBits);
        EXPECT_EQ(g.ulLogPixelsX, 96u);
        EXPECT_EQ(g.ulLogPixelsY, 96u);
        EXPECT_EQ(ppdev->cjPixel, c.cjPixel);
        EXPECT_EQ(ppdev->iBitmapFormat, c.bitmapFormat);
        EXPECT_EQ(ppdev->cDacShift, c.dacShift);
        EXPECT_EQ(ppdev->flRed, c.red);
        EXPECT_EQ(ppdev->flGreen, c.green);
        EXPECT_EQ(ppdev->flBlue, c.blue);
        EXPECT_NE(d.hpalDefault, nullptr);
        // The engine and the PDEV must hold the same palette handle.
        EXPECT_EQ(d.hpalDefault, ppdev->hpalDefault);
        // The last fields of both records are written too, on every host.
        EXPECT_EQ(g.flShadeBlend, 0u);
        EXPECT_EQ(g.ulPhysicalPixelGamma, 0u);
        disable(ppdev);
    }
}

TEST_F(Driver, CapabilityTemplates) {
    s.miniport.modes = {videoMode(640, 480, 8)};
    // As the records start out full of 0xAB, the many zeros expected below prove that the driver
    // wrote them.
    std::memset(&s.gdi, 0xAB, sizeof(s.gdi));
    std::memset(&s.devinfo, 0xAB, sizeof(s.devinfo));
    PDEV* ppdev = enable(devmode(640, 480, 8, 60));
    ASSERT_NE(ppdev, nullptr);
    const GDIINFO& g = s.gdi;
    EXPECT_EQ(g.ulVersion, 0x500Cu);
    EXPECT_EQ(g.ulTechnology, 1u);
    EXPECT_EQ(g.flRaster, 0u);
    EXPECT_EQ(g.flTextCaps, 0x2000u);
    EXPECT_EQ(g.ulAspectX, 36u);
    EXPECT_EQ(g.ulAspectY, 36u);
    // The diagonal that belongs to 36 by 36: the root of 2592 is 50.9, rounded to 51.
    EXPECT_EQ(g.ulAspectXY, 51u);
    EXPECT_EQ(g.xStyleStep, 1);
    EXPECT_EQ(g.yStyleStep, 1);
    EXPECT_EQ(g.denStyleStep, 3);
    EXPECT_EQ(g.ptlPhysOffset.x, 0);
    EXPECT_EQ(g.szlPhysSize.cx, 0);
    const COLORINFO& ci = g.ciDevice;
    // Must stay in the same order as the coordinate table below, since the two are compared by
    // position.
    const CIECHROMA chroma[] = {ci.Red,     ci.Green,  ci.Blue,          ci.Cyan,
                                ci.Magenta, ci.Yellow, ci.AlignmentWhite};
    // LDECI4 holds four decimal places, so 6700 means 0.67 and the gamma of 20000 further down
    // means 2.0.
    const LDECI4 xy[][2] = {{6700, 3300}, {2100, 7100}, {1400, 800}, {1750, 3950},
                            {4050, 2050}, {4400, 5200}, {3127, 3290}};
    for (size_t i = 0; i < std::size(chroma); i++) {
        EXPECT_EQ(chroma[i].x, xy[i][0]) << i;
        EXPECT_EQ(chroma[i].y, xy[i][1]) << i;
        EXPECT_EQ(chroma[i].Y, 0) << i;
    }
    EXPECT_EQ(ci.RedGamma, 20000);
    EXPECT_EQ(ci.GreenGamma, 20000);
    EXPECT_EQ(ci.BlueGamma, 20000);
    EXPECT_EQ(ci.MagentaInCyanDye, 0);
    EXPECT_EQ(ci.MagentaInYellowDye, 0);
    EXPECT_EQ(g.ulDevicePelsDPI, 0u);
    EXPECT_EQ(g.ulPrimaryOrder, 4u);
    EXPECT_EQ(g.ulHTPatternSize, 3u);
    EXPECT_EQ(g.flHTFlags, 4u);
    EXPECT_EQ(g.ulBltAlignment, 0u);
    EXPECT_EQ(g.ulPanningHorzRes, 0u);
    EXPECT_EQ(g.pHTPatA, nullptr);

    const DEVINFO& d = s.devinfo;
    // Expected values for one font. The first member is a reference into the fixture's DEVINFO, so
    // the record must outlive the table.
    struct Font {
        const LOGFONTW& lf;
        LONG height, width, weight;
        BYTE clip, quality, pitch;
        std::u16string face;
    };
    const Font fonts[] = {{d.lfDefaultFont, 16, 7, 700, 0, 0, 2, u"System"},
                          {d.lfAnsiVarFont, 12, 9, 400, 2, 2, 2, u"MS Sans Serif"},
                          {d.lfAnsiFixFont, 12, 9, 400, 2, 2, 1, u"Courier"}};
    for (const Font& f : fonts) {
        SCOPED_TRACE(std::string(f.face.begin(), f.face.end()));
        EXPECT_EQ(f.lf.lfHeight, f.height);
        EXPECT_EQ(f.lf.lfWidth, f.width);
        EXPECT_EQ(f.lf.lfEscapement, 0);
        EXPECT_EQ(f.lf.lfOrientation, 0);
        EXPECT_EQ(f.lf.lfWeight, f.weight);
        // The fields are ORed together, so the result is zero only if every one of them is.
        EXPECT_EQ(f.lf.lfItalic | f.lf.lfUnderline | f.lf.lfStrikeOut | f.lf.lfCharSet |
                      f.lf.lfOutPrecision,
                  0);
        EXPECT_EQ(f.lf.lfClipPrecision, f.clip);
        EXPECT_EQ(f.lf.lfQuality, f.quality);
        EXPECT_EQ(f.lf.lfPitchAndFamily, f.pitch);
        std::u16string face(f.lf.lfFaceName);
        EXPECT_EQ(face, f.face);
        // The face name must be zero up to the end of its array, not merely terminated; the
        // pattern put there beforehand would otherwise remain.
        for (size_t i = face.size(); i < LF_FACESIZE; i++)
            EXPECT_EQ(f.lf.lfFaceName[i], 0);
    }
    EXPECT_EQ(d.cFonts, 0u);
    EXPECT_EQ(d.cxDither, 8);
    EXPECT_EQ(d.cyDither, 8);
    disable(ppdev);
}

TEST_F(Driver, InitialPalette) {
    s.miniport.modes = {videoMode(640, 480, 8)};
    PDEV* ppdev = enable(devmode(640, 480, 8, 60));
    ASSERT_NE(ppdev, nullptr);
    const hlv::gre::Palette* pal = s.engine.palettes().find(ppdev->hpalDefault);
    ASSERT_NE(pal, nullptr);
    ASSERT_EQ(pal->mode(), ULONG(PAL_INDEXED));
    ASSERT_EQ(pal->colors().size(), 256u);

    // Reference: the 3-3-2 cube, then the twenty static colours at both ends.
    std::array<std::array<int, 3>, 256> want;
    // Red takes the low three bits of the index, green the next three and blue the top two. Entry
    // 77 is 77 % 8 = 5, 9 % 8 = 1 and 77 / 64 = 1, which gives 160, 32, 64.
    for (int i = 0; i < 256; i++)
        want[i] = {(i % 8) * 32, ((i / 8) % 8) * 32, (i / 64) * 64};
    const std::pair<int, std::array<int, 3>> statics[] = {
        {0, {0, 0, 0}},         {1, {128, 0, 0}},       {2, {0, 128, 0}},
        {3, {128, 128, 0}},     {4, {0, 0, 128}},       {5, {128, 0, 128}},
        {6, {0, 128, 128}},     {7, {192, 192, 192}},   {8, {192, 220, 192}},
        {9, {166, 202, 240}},   {246, {255, 251, 240}}, {247, {160, 160, 164}},
        {248, {128, 128, 128}}, {249, {255, 0, 0}},     {250, {0, 255, 0}},
        {251, {255, 255, 0}},   {252, {0, 0, 255}},     {253, {255, 0, 255}},
        {254, {0, 255, 255}},   {255, {255, 255, 255}}};
    // Has to follow the cube, because it overwrites entries 0 to 9 and 246 to 255.
    for (const auto& [i, rgb] : statics)
        want[size_t(i)] = rgb;
    for (size_t i = 0; i < 256; i++) {
        // Red sits in the lowest byte: entry 77 is expected as 0x4020A0. The comparison covers the
        // whole value, so the top byte must be zero.
        ULONG c = pal->colors()[i];
        EXPECT_EQ(c, ULONG(want[i][0] | want[i][1] << 8 | want[i][2] << 16)) << "entry " << i;
    }
    disable(ppdev);

    // The same driver is enabled again at 16 bits, where the palette is described by masks instead
    // of entries and the PDEV keeps no shadow table.
    s.miniport.modes = {videoMode(640, 480, 16)};
    ppdev = enable(devmode(640, 480, 16, 60));
    ASSERT_NE(ppdev, nullptr);
    pal = s.engine.palettes().find(ppdev->hpalDefault);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal->mode(), ULONG(PAL_BITFIELDS));
    EXPECT_EQ(pal->redMask(), 0xF800u);
    EXPECT_EQ(pal->greenMask(), 0x07E0u);
    EXPECT_EQ(pal->blueMask(), 0x001Fu);
    EXPECT_EQ(ppdev->ppeShadow, nullptr);
    disable(ppdev);
}

TEST_F(Driver, DacWiderThanAByteTakesNoShift) {
    struct Case {
        ULONG dacBits, shift;
    };
    // The shift is 8 minus the DAC width, but no less than zero. For 10 bits the plain subtraction
    // would wrap around in unsigned arithmetic.
    for (Case c : {Case{6, 2}, Case{5, 3}, Case{8, 0}, Case{10, 0}}) {
        VIDEO_MODE_INFORMATION m = videoMode(640, 480, 8);
        // Only the red width is changed, and the expected shift follows it.
        m.NumberRedBits = c.dacBits;
        s.miniport.modes = {m};
        PDEV* ppdev = enable(devmode(640, 480, 8, 60));
        ASSERT_NE(ppdev, nullptr);
        EXPECT_EQ(ppdev->cDacShift, c.shift) << c.dacBits << "-bit DAC";
        disable(ppdev);
    }
}

// --- Chip identification -------------------------------------------------------------------------

TEST_F(Driver, ChipIndexMapping) {
    s.miniport.modes = {videoMode(640, 480, 8)};
    struct Case {
        ULONG index;
        int code; // -1: refused
        ULONG pointerBase;
    };
    // The register base moves from 0x100 to 0x1000 at index 6. Index 1 is the only one refused;
    // index 10 is accepted as unknown but still gets the upper base.
    const Case cases[] = {
        {0, CHIP_UNKNOWN, 0x100},   {1, -1, 0x100},
        {2, CHIP_B, 0x100},         {3, CHIP_B, 0x100},
        {4, CHIP_B, 0x100},         {5, CHIP_C, 0x100},
        {6, CHIP_D, 0x1000},        {7, CHIP_E, 0x1000},
        {8, CHIP_F, 0x1000},        {9, CHIP_G, 0x1000},
        {10, CHIP_UNKNOWN, 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chip index " << c.index);
        // The revision differs from case to case, so a value left over from the previous chip
        // would not match.
        s.miniport.chipInfo = HLV_CHIP_INFO{c.index, 0, 0, 3, 21 + c.index, 2};
        PDEV* ppdev = enable(devmode(640, 480, 8, 60));
        // The pointer registers are chosen before the chip is judged.
        EXPECT_EQ(ulPointerReg(PTRREG_X), c.pointerBase + 0x4);
        EXPECT_EQ(ulPointerReg(PTRREG_Y), c.pointerBase + 0x8);
        EXPECT_EQ(ulPointerReg(PTRREG_COLOR_A), c.pointerBase + 0xC);
        EXPECT_EQ(ulPointerReg(PTRREG_COLOR_B), c.pointerBase + 0x10);
        // Index 1 is refused, yet the pointer registers above were already checked for it: they
        // can be read without a PDEV.
        if (c.code < 0) {
            EXPECT_EQ(ppdev, nullptr);
            EXPECT_EQ(s.engine.pool().stats().liveBlocks, 0u);
            EXPECT_EQ(s.engine.palettes().live(), 0u);
            continue;
        }
        ASSERT_NE(ppdev, nullptr);
        EXPECT_EQ(ppdev->ulChipCode, ULONG(c.code));
        EXPECT_EQ(ppdev->ulPanelSize, 3u);
        EXPECT_EQ(ppdev->ulChipRevision, 21 + c.index);
        EXPECT_EQ(ppdev->ulTvStandard, 2u);
        EXPECT_EQ(ppdev->hDriver, s.hDriver);
        disable(ppdev);
    }
}

TEST_F(Driver, FailedChipInformationRefusesTheDevice) {
    // A zeroed reply would pick engine routines and pointer registers the chip may not have.
    for (unsigned bpp : {8u, 16u}) {
        s.miniport.modes = {videoMode(640, 480, bpp)};
        // The request itself fails here, unlike the refused chip index, which arrives in a
        // successful reply. Both depths are tried because their initial palettes are of different
        // kinds.
        s.miniport.failing = {IOCTL_HLV_CHIP_INFO};
        EXPECT_EQ(enable(devmode(640, 480, bpp, 60)), nullptr) << bpp << " bpp";
        EXPECT_EQ(s.engine.pool().stats().liveBlocks, 0u);
        EXPECT_EQ(s.engine.palettes().live(), 0u);
    }
}

// --- Failures ------------------------------------------------------------------------------------

TEST_F(Driver, EveryAllocationFailureRefusesTheDeviceAndLeavesNothing) {
    for (unsigned bpp : {8u, 16u}) {
        s.miniport.modes = {videoMode(640, 480, bpp)};
        unsigned failed = 0;
        // Fails the first allocation, then the second and so on, until n is larger than the number
        // of allocations and enabling succeeds. At 8 bpp, n = 1, 2 and 3 are refused and n = 4
        // goes through, so failed ends at 3.
        for (uint64_t n = 1;; n++) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, allocation " << n);
            s.engine.pool().failures().failNth(n);
            PDEV* ppdev = enable(devmode(640, 480, bpp, 60));
            // Disarmed before the result is looked at, so that a failure not yet used up can't hit
            // a later call.
            s.engine.pool().failures().clear();
            if (ppdev != nullptr) {
                disable(ppdev);
                break;
            }
            failed++;
            EXPECT_EQ(s.engine.pool().stats().liveBlocks, 0u);
            EXPECT_EQ(s.engine.palettes().live(), 0u);
            // The loop has no bound of its own; this ends the test if enabling never succeeds.
            ASSERT_LT(n, 20u);
        }
        // The record and the mode list, and at 8 bpp the initial palette.
        EXPECT_EQ(failed, bpp == 8 ? 3u : 2u);
    }
}

TEST_F(Driver, PaletteFailureRefusesTheDevice) {
    for (unsigned bpp : {8u, 24u}) {
        s.miniport.modes = {videoMode(640, 480, bpp)};
        // This fails the creation of the palette object, not a pool allocation. At 24 bpp the
        // palette takes no pool block, so the allocation test above can't reach this path. The
        // failure is armed anew for each depth.
        s.engine.palettes().createFailures().failNth(1);
        EXPECT_EQ(enable(devmode(640, 480, bpp, 60)), nullptr) << bpp << " bpp";
        EXPECT_EQ(s.engine.pool().stats().liveBlocks, 0u);
    }
}

// --- Small entry points --------------------------------------------------------------------------

TEST(DriverTable, EnableDriverFillsOnlyWhatTheRecordHolds) {
    // Taken from the structure, so the limits below hold for both 4-byte and 8-byte pointers.
    constexpr size_t offC = offsetof(DRVENABLEDATA, c);
    constexpr size_t offTable = offsetof(DRVENABLEDATA, pdrvfn);
    // 0, 3, 4, 8, 12 are the i386 boundaries; on a 64-bit host the table pointer needs 16 bytes.
    for (ULONG cj : {0u, 3u, 4u, 7u, 8u, 11u, 12u, 15u, ULONG(sizeof(DRVENABLEDATA)), 64u}) {
        SCOPED_TRACE(testing::Message() << "cj = " << cj);
        std::array<uint8_t, 64> raw;
        raw.fill(0xEE);
        auto* ded = reinterpret_cast<DRVENABLEDATA*>(raw.data());
        // Success is expected for every size, even 0, where nothing may be written.
        ASSERT_TRUE(DrvEnableDriver(0, cj, ded));
        // Each field is written whole or not at all. With cj = 7 the version fits but the count,
        // which ends at 8, does not and keeps its 0xEE bytes.
        EXPECT_EQ(ded->iDriverVersion == 0x30100u, cj >= 4);
        EXPECT_EQ(ded->c == 28u, cj >= offC + 4);
        // On a 64-bit host the pointer occupies bytes 8 to 15, so sizes 12 and 15 must leave it
        // alone instead of writing part of it.
        bool table = cj >= offTable + sizeof(DRVFN*);
        if (table) {
            ASSERT_NE(ded->pdrvfn, nullptr);
            EXPECT_EQ(ded->pdrvfn[0].iFunc, ULONG(INDEX_DrvEnablePDEV));
        }
        // Nothing past the record the caller described.
        size_t used = cj >= offTable + sizeof(DRVFN*) ? offTable + sizeof(DRVFN*)
                      : cj >= offC + 4                ? offC + 4
                      : cj >= 4                       ? 4
                                                      : 0;
        // Starts at the end of the last field that fits: for cj = 7 that is byte 4, so the spare
        // bytes 4 to 6 must be untouched too. For cj = 64 it is the end of the record, not the
        // size the caller gave.
        for (size_t i = used; i < raw.size(); i++)
            ASSERT_EQ(raw[i], 0xEE) << "byte " << i;
    }
}

TEST(DriverTable, TheTableNamesEveryEntryPointOnce) {
    DRVENABLEDATA ded{};
    ASSERT_TRUE(DrvEnableDriver(0x30100, sizeof(ded), &ded));
    // Stops the test on a wrong count, since the loop below reads as many table entries as the
    // expected list has.
    ASSERT_EQ(ded.c, 28u);
    // Brings entry points of different signatures to one pointer type. The results are only
    // compared, never called.
    auto fn = [](auto f) { return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f)); };
    // Compared by position, so the order counts as well as the pairing of index and function.
    // Adding an entry point means changing this list and the count of 28 here and in the test
    // above.
    const std::pair<ULONG, PFN> expected[] = {
        {0, fn(DrvEnablePDEV)},
        {1, fn(DrvCompletePDEV)},
        {2, fn(DrvDisablePDEV)},
        {3, fn(DrvEnableSurface)},
        {4, fn(DrvDisableSurface)},
        {41, fn(DrvGetModes)},
        {5, fn(DrvAssertMode)},
        {87, fn(DrvNotify)},
        {19, fn(DrvCopyBits)},
        {23, fn(DrvTextOut)},
        {14, fn(DrvStrokePath)},
        {17, fn(DrvPaint)},
        {30, fn(DrvMovePointer)},
        {29, fn(DrvSetPointerShape)},
        {13, fn(DrvDitherColor)},
        {22, fn(DrvSetPalette)},
        {67, fn(DrvIcmSetDeviceGammaRamp)},
        {18, fn(DrvBitBlt)},
        {12, fn(DrvRealizeBrush)},
        {10, fn(DrvCreateDeviceBitmap)},
        {11, fn(DrvDeleteDeviceBitmap)},
        {24, fn(DrvEscape)},
        {88, fn(DrvSynchronizeSurface)},
        {59, fn(DrvGetDirectDrawInfo)},
        {60, fn(DrvEnableDirectDraw)},
        {61, fn(DrvDisableDirectDraw)},
        {7, fn(DrvResetPDEV)},
        {6, fn(DrvOffset)},
    };
    for (size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(ded.pdrvfn[i].iFunc, expected[i].first) << "entry " << i;
        EXPECT_EQ(ded.pdrvfn[i].pfn, expected[i].second) << "entry " << i;
    }
}

} // namespace
