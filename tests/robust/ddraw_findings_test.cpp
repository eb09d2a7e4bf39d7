// What the DirectDraw fuzz target and the stress run found, each as the smallest run that shows
// it: scenarios through the bench (its checks are the oracle) and calls through the runtime.
#include "fuzz/harness.h"
#include "fuzz/scenario_run.h"
#include "host/ddraw/overlay_runtime.h"
#include "tests/robust/robust.h"

#include <gtest/gtest.h>

#include <array>

namespace hlv::fuzz {
namespace {

// Parsing and running both report into the same Result, so the caller gets one object to check
// whichever stage went wrong.
Result play(const std::string& text) {
    Result r;
    std::string refusal;
    const std::optional<bench::Scenario> s = parseBounded(text, "finding.hlv", r, &refusal);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    // A refused text is recorded as a failure with its reason, and the run is skipped.
    EXPECT_TRUE(s.has_value()) << refusal;
    if (s) runChecked(*s, nullptr, r);
    return r;
}

// `what` states the behaviour being pinned and labels a failure through SCOPED_TRACE. `scenario`
// is a whole script that names its own machine and mode, so no case leans on another.
struct Case {
    const char* what;
    const char* scenario;
};

// Each scenario's checks failed before its mend: a wrong picture or a chip fault.
const Case kCases[] = {
    {"a flip of an off-screen chain leaves the screen where it was",
     "machine chip 6 revision 17 memory 4 panel 1\nmode 800x600x16\nmove 10,10\n"
     "fill screen 0,0,800,600 navy\n"
     "dd surface o offscreen 64x32 back 1\ndd fill o 0xF800\ndd fill o.1 0x07E0\n"
     "dd flip o\ndd vblank begin\noverlay check\n"},
    {"a window cut at the view's top keeps the capture window non-empty",
     "machine chip 8 revision 17 memory 4 panel 2\nmode 800x600x16\nmove 87,453\n"
     "overlay create v 4x104 yuy2\noverlay show v 0,38,2,77 590,36,667,542\n"
     "videoport source 24x31 progressive\n"
     "videoport start v crop 14,20,24,21 prescale 4x1 origin 0,4\n"
     "move 677,596\nvideoport fields 3\n"},
};

TEST(DdrawFindings, ScenariosRunClean) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Result r = play(c.scenario);
        EXPECT_TRUE(r.ok()) << r.text();
        // rfind with position 0 matches only at the start of the string, so this fails a run whose
        // last call line begins with "stopped: ". The empty test comes first because back() on an
        // empty list is undefined.
        EXPECT_TRUE(r.calls.empty() || r.calls.back().rfind("stopped: ", 0) != 0) << r.calls.back();
    }
}

// Rectangles, formats and keys the system's callers may hand over; the answers the driver and
// the runtime must give.
TEST(DdrawFindings, OverlaySourceKeyAndPrimaryFormat) {
    machine::Machine m;
    ASSERT_TRUE(m.boot()) << m.lastError();
    ASSERT_EQ(m.enableDirectDraw(), ddraw::Runtime::State::On);
    // The reference is taken only after the state is known to be On, as the ASSERT above leaves
    // the test otherwise.
    ddraw::Runtime& rt = *m.directDraw();

    ddraw::SurfaceRequest p;
    p.name = "primary";
    p.caps = DDSCAPS_PRIMARYSURFACE;
    DDPIXELFORMAT yuy2{};
    yuy2.dwSize = sizeof yuy2;
    yuy2.dwFlags = DDPF_FOURCC;
    yuy2.dwFourCC = FOURCC_YUY2;
    p.format = yuy2;
    ddraw::Surface* primary = nullptr;
    EXPECT_EQ(rt.createSurface(p, &primary), DDERR_INVALIDPIXELFORMAT);
    // Only the format is dropped, so the same request now succeeding shows that YUY2 was the
    // reason for the refusal.
    p.format.reset();
    ASSERT_EQ(rt.createSurface(p, &primary), DD_OK);

    ddraw::SurfaceRequest o;
    o.name = "overlay";
    o.caps = DDSCAPS_OVERLAY;
    o.width = 64;
    o.height = 32;
    o.format = yuy2;
    ddraw::Surface* overlay = nullptr;
    ASSERT_EQ(rt.createSurface(o, &overlay), DD_OK);

    // Source rectangles against the 64x32 overlay, right and bottom exclusive: the full surface
    // passes, while -2 on the left, a place wholly above it, 66 across, 33 down and a zero width
    // (10 to 10) are refused.
    const struct {
        RECTL source;
        HRESULT want;
    } rows[] = {
        {{0, 0, 64, 32}, DD_OK},           {{-2, 0, 62, 32}, DDERR_INVALIDRECT},
        {{0, -64, 8, -15}, DDERR_INVALIDRECT}, {{0, 0, 66, 32}, DDERR_INVALIDRECT},
        {{0, 0, 64, 33}, DDERR_INVALIDRECT}, {{10, 10, 10, 20}, DDERR_INVALIDRECT},
    };
    for (const auto& row : rows) {
        ddraw::OverlayRequest q;
        q.overlay = overlay;
        q.dest = primary;
        q.source = row.source;
        q.destRect = RECTL{100, 100, 300, 200};
        q.flags = DDOVER_SHOW;
        EXPECT_EQ(ddraw::updateOverlay(rt, q), row.want)
            << row.source.left << "," << row.source.top << "," << row.source.right << ","
            << row.source.bottom;
    }

    // DDOVER_KEYDEST keys by the primary's own key, also after an overlay keyed by an override.
    const auto keyRegisters = [&] {
        chip::Chip& c = m.chip();
        return std::array<uint8_t, 3>{c.reg(chip::RegFile::GR, 0xC5), c.reg(chip::RegFile::GR, 0xC6),
                                      c.reg(chip::RegFile::GR, 0xC7)};
    };
    // The registers read after this call are the baseline for the primary's own key, 0x0010.
    ASSERT_EQ(ddraw::setDestOverlayKey(rt, primary, 0x0010), DD_OK);
    const std::array<uint8_t, 3> primaryKey = keyRegisters();
    ddraw::OverlayRequest q;
    q.overlay = overlay;
    q.dest = primary;
    q.destRect = RECTL{100, 100, 300, 200};
    q.flags = DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE;
    q.destKey = 0xF800;
    ASSERT_EQ(ddraw::updateOverlay(rt, q), DD_OK);
    // Without this check the last comparison would prove nothing: an override that never reached
    // the registers would leave them equal to the baseline anyway.
    EXPECT_NE(keyRegisters(), primaryKey);
    q.flags = DDOVER_SHOW | DDOVER_KEYDEST;
    // With the override value gone from the request, the key can only come from what was set on
    // the primary.
    q.destKey.reset();
    ASSERT_EQ(ddraw::updateOverlay(rt, q), DD_OK);
    EXPECT_EQ(keyRegisters(), primaryKey);

    EXPECT_EQ(rt.destroySurface(overlay), DD_OK);
    // The primary is not destroyed by hand, so the report must be clean with it left to shutdown.
    const machine::TeardownReport report = m.shutdown();
    EXPECT_TRUE(report.clean()) << report.text();
}

} // namespace
} // namespace hlv::fuzz
