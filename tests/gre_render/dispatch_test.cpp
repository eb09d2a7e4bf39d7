// The dispatcher's call paths against a stand-in driver, and the reference beside it.
//
// The stand-in keeps each device-managed surface's pixels in memory of its own and draws every
// hooked call by handing it to the engine's renderer over a bitmap record laid on that memory,
// the way a driver falls back; so through the dispatcher with a reference, device and reference
// must agree pixel for pixel. A switch makes its DrvPaint draw one column too many.

#include "ddi/eng.h"
#include "host/gre/brush.h"
#include "host/gre/clip.h"
#include "host/gre/dispatch.h"
#include "host/gre/gre.h"
#include "host/gre/path.h"
#include "host/gre/render_util.h"
#include "host/gre/xlate.h"
#include "test_bitmap.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hlv::gre;

namespace {

// Size of the device screen. At 16 bits per pixel a row takes 128 bytes, and the random
// coordinates below are drawn from these ranges.
constexpr LONG kW = 64, kH = 48;

// The view points into bits, so a copied Record would still draw into the original's memory.
// Records are therefore held on the heap and passed by pointer.
struct Record { // what dhsurf points at
    std::vector<uint8_t> bits;
    SURFOBJ view{};
};

// What the fake driver functions have seen and how they are to behave. The counters go up on
// entry, so declined calls count as well; rop and rect hold the arguments of the latest DrvBitBlt
// only.
struct StandIn {
    int bitBlt = 0, copyBits = 0, paint = 0, stroke = 0, text = 0, realize = 0, create = 0;
    int destroy = 0;
    ROP4 rop = 0;
    RECTL rect{};
    bool acceptBitmaps = true;
    bool paintOneColumnTooMany = false;
    FLONG hooks = 0;
    HDEV hdev = nullptr;
    DHSURF deleted = nullptr;
};
// Driver entry points have fixed signatures without a context argument, so they reach the current
// test's state through this pointer. It is set in SetUp and valid until TearDown.
StandIn* g = nullptr;

std::unique_ptr<Record> makeRecord(SIZEL size) {
    auto r = std::make_unique<Record>();
    // Two bytes per pixel, rounded up to a multiple of four: a width of 5 gives 10 bytes of pixels
    // and a stride of 12.
    const LONG stride = ((size.cx * 2) + 3) & ~3;
    // The extra byte keeps the vector non-empty, so data() is a real address even for a bitmap
    // without area.
    r->bits.assign(static_cast<size_t>(stride) * size.cy + 1, 0);
    r->view.sizlBitmap = size;
    r->view.iBitmapFormat = BMF_16BPP;
    // Both pointers name the first byte and the stride is positive, so rows run top-down.
    r->view.pvBits = r->view.pvScan0 = r->bits.data();
    r->view.lDelta = stride;
    r->view.iType = STYPE_BITMAP;
    return r;
}

// Swaps a device-managed surface for the bitmap view over its pixels; null and surfaces without a
// dhsurf pass through unchanged. The cast relies on every non-null dhsurf in these tests being a
// Record.
SURFOBJ* bitsOf(SURFOBJ* pso) {
    if (pso == nullptr || pso->dhsurf == nullptr) return pso;
    return &reinterpret_cast<Record*>(pso->dhsurf)->view;
}

// Records the call, then has the engine draw on the views. The arguments other than target and
// source are passed on untouched.
BOOL APIENTRY fakeBitBlt(SURFOBJ* t, SURFOBJ* s, SURFOBJ* m, CLIPOBJ* c, XLATEOBJ* x, RECTL* r,
                         POINTL* ps, POINTL* pm, BRUSHOBJ* b, POINTL* pb, ROP4 rop) {
    ++g->bitBlt;
    g->rop = rop;
    g->rect = *r;
    // A color of 0xFFFFFFFF marks a brush that is not solid, and a null pvRbrush one not yet
    // realized. Asking for the realization makes the engine call fakeRealizeBrush, which declines,
    // so null is expected.
    if (b != nullptr && b->iSolidColor == 0xFFFFFFFFu && b->pvRbrush == nullptr) {
        EXPECT_EQ(BRUSHOBJ_pvGetRbrush(b), nullptr);
    }
    return EngBitBlt(bitsOf(t), bitsOf(s), m, c, x, r, ps, pm, b, pb, rop);
}

BOOL APIENTRY fakeCopyBits(SURFOBJ* d, SURFOBJ* s, CLIPOBJ* c, XLATEOBJ* x, RECTL* r, POINTL* p) {
    ++g->copyBits;
    return EngCopyBits(bitsOf(d), bitsOf(s), c, x, r, p);
}

// Normally a plain fallback to EngPaint. With the switch on and a clip present it paints a
// rectangle one column wider than the clip's bounds.
BOOL APIENTRY fakePaint(SURFOBJ* s, CLIPOBJ* c, BRUSHOBJ* b, POINTL* o, MIX mix) {
    ++g->paint;
    if (g->paintOneColumnTooMany && c != nullptr) {
        // The bounds are copied, so the caller's clip stays intact for the reference drawing. The
        // new clip is a plain rectangle: a clip of several rectangles would lose its shape, so the
        // error is exactly one column only for a rectangular one.
        RECTL wider = c->rclBounds;
        ++wider.right;
        Clip clip = Clip::rect(wider);
        return EngPaint(bitsOf(s), clip.obj(), b, o, mix);
    }
    return EngPaint(bitsOf(s), c, b, o, mix);
}

BOOL APIENTRY fakeStrokePath(SURFOBJ* s, PATHOBJ* p, CLIPOBJ* c, XFORMOBJ* x, BRUSHOBJ* b,
                             POINTL* o, LINEATTRS* la, MIX mix) {
    ++g->stroke;
    return EngStrokePath(bitsOf(s), p, c, x, b, o, la, mix);
}

// Only counts and reports success; since no argument is touched, the test may pass null for the
// string and font.
BOOL APIENTRY fakeTextOut(SURFOBJ*, STROBJ*, FONTOBJ*, CLIPOBJ*, RECTL*, RECTL*, BRUSHOBJ*,
                          BRUSHOBJ*, POINTL*, MIX) {
    ++g->text;
    return TRUE;
}

// Returning FALSE declines the realization, which leaves the pattern to the engine's renderer.
BOOL APIENTRY fakeRealizeBrush(BRUSHOBJ*, SURFOBJ*, SURFOBJ*, SURFOBJ*, XLATEOBJ*, ULONG) {
    ++g->realize;
    return FALSE;
}

// Declines when told to, and for formats other than 16 bits per pixel, the only layout makeRecord
// builds.
HBITMAP APIENTRY fakeCreateDeviceBitmap(DHPDEV, SIZEL size, ULONG format) {
    ++g->create;
    if (!g->acceptBitmaps || format != BMF_16BPP) return nullptr;
    // Ownership passes to the surface's dhsurf here; fakeDeleteDeviceBitmap frees the record.
    Record* r = makeRecord(size).release();
    HBITMAP h = EngCreateDeviceBitmap(reinterpret_cast<DHSURF>(r), size, format);
    EngAssociateSurface(toHsurf(h), g->hdev, g->hooks);
    return h;
}

// The saved dhsurf dangles after the delete and is kept only to compare its value.
void APIENTRY fakeDeleteDeviceBitmap(DHSURF dhsurf) {
    ++g->destroy;
    g->deleted = dhsurf;
    delete reinterpret_cast<Record*>(dhsurf);
}

// The step through void (*)() avoids the mismatched-function-type warnings some compilers give for
// a direct cast. A call is valid only after casting back to the function's own signature.
template <class F> PFN asPfn(F f) {
    return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f));
}

// The function table a driver would hand over. Without the two bitmap entries it stands for a
// driver that has no device bitmaps at all.
std::vector<DRVFN> table(bool withBitmaps = true) {
    std::vector<DRVFN> t = {
        {INDEX_DrvBitBlt, asPfn(&fakeBitBlt)},   {INDEX_DrvCopyBits, asPfn(&fakeCopyBits)},
        {INDEX_DrvPaint, asPfn(&fakePaint)},     {INDEX_DrvStrokePath, asPfn(&fakeStrokePath)},
        {INDEX_DrvTextOut, asPfn(&fakeTextOut)}, {INDEX_DrvRealizeBrush, asPfn(&fakeRealizeBrush)}};
    if (withBitmaps) {
        t.push_back({INDEX_DrvCreateDeviceBitmap, asPfn(&fakeCreateDeviceBitmap)});
        t.push_back({INDEX_DrvDeleteDeviceBitmap, asPfn(&fakeDeleteDeviceBitmap)});
    }
    return t;
}

// An engine with one device whose screen is a device surface with the given hooks.
class DispatchFixture : public ::testing::Test {
  protected:
    void SetUp() override { g = &standIn; }
    void TearDown() override { g = nullptr; }

    // Sets up the device in the order its parts depend on each other: handle, driver pointer,
    // pixel memory, surface, association, then the dispatcher. The ASSERT macros leave only this
    // function, not the calling test, so after a failure screen may still be null.
    void boot(FLONG hooks, bool withBitmaps = true) {
        standIn.hooks = hooks;
        standIn.hdev = engine.devices().add();
        engine.devices().bind(standIn.hdev, reinterpret_cast<DHPDEV>(&standIn));
        screenRecord = makeRecord(SIZEL{kW, kH});
        HSURF h = EngCreateDeviceSurface(reinterpret_cast<DHSURF>(screenRecord.get()),
                                         SIZEL{kW, kH}, BMF_16BPP);
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(EngAssociateSurface(h, standIn.hdev, hooks));
        screen = engine.surfaces().find(h)->obj();
        functions = table(withBitmaps);
        dispatcher = std::make_unique<Dispatcher>(functions, engine.surfaces());
    }

    // Makes a bitmap whose pixels the engine holds. It is not associated with the device, so
    // drawing that involves only such bitmaps stays away from the driver.
    SURFOBJ* engineBitmap(LONG cx, LONG cy, ULONG format = BMF_16BPP) {
        HBITMAP h = EngCreateBitmap(SIZEL{cx, cy}, 0, format, BMF_TOPDOWN, nullptr);
        return engine.surfaces().find(toHsurf(h))->obj();
    }

    Gre engine;
    Gre::Scope scope{engine};
    StandIn standIn;
    // The fixture owns the screen's record, unlike those of device bitmaps, which the fake driver
    // frees.
    std::unique_ptr<Record> screenRecord;
    SURFOBJ* screen = nullptr;
    std::vector<DRVFN> functions;
    std::unique_ptr<Dispatcher> dispatcher;
};

constexpr FLONG kAllHooks =
    HOOK_BITBLT | HOOK_COPYBITS | HOOK_PAINT | HOOK_STROKEPATH | HOOK_TEXTOUT;

// Routing depends on either surface being device-managed: a copy from the screen into an engine
// bitmap still goes to the driver.
TEST_F(DispatchFixture, HookedRequestsGoToTheDriverAndTheRestToTheRenderer) {
    boot(kAllHooks);
    SURFOBJ* bitmap = engineBitmap(kW, kH);
    Brush brush = Brush::solid(0x1234);
    RECTL r{1, 2, 30, 20};
    POINTL pt{3, 4};
    Clip clip = Clip::rect(RECTL{0, 0, 10, 10});
    const POINTL pts[] = {{0, 0}, {20, 9}};
    Path path = Path::polyline(pts);
    LINEATTRS la = cosmeticLine();

    ASSERT_TRUE(dispatcher->bitBlt(screen, screen, nullptr, nullptr, nullptr, &r, &pt, nullptr,
                                   brush.obj(), nullptr, 0xCCCC));
    EXPECT_EQ(dispatcher->lastRoute(), Route::Driver);
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvBitBlt});
    // Device pixels into an engine bitmap: the source's driver is asked.
    ASSERT_TRUE(dispatcher->bitBlt(bitmap, screen, nullptr, nullptr, nullptr, &r, &pt, nullptr,
                                   nullptr, nullptr, 0xCCCC));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvBitBlt});
    ASSERT_TRUE(dispatcher->copyBits(screen, bitmap, nullptr, nullptr, &r, &pt));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvCopyBits});
    ASSERT_TRUE(dispatcher->paint(screen, clip.obj(), brush.obj(), nullptr, 0x0D0D));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvPaint});
    ASSERT_TRUE(dispatcher->strokePath(screen, path.obj(), nullptr, nullptr, brush.obj(), nullptr,
                                       &la, R2_COPYPEN));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvStrokePath});
    ASSERT_TRUE(dispatcher->textOut(screen, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    brush.obj(), nullptr, nullptr, 0x0D0D));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvTextOut});
    EXPECT_EQ(standIn.bitBlt, 2);
    EXPECT_EQ(standIn.copyBits, 1);
    EXPECT_EQ(standIn.paint, 1);
    EXPECT_EQ(standIn.stroke, 1);
    EXPECT_EQ(standIn.text, 1);

    // Engine bitmaps only: the renderer draws.
    SURFOBJ* other = engineBitmap(kW, kH);
    ASSERT_TRUE(dispatcher->bitBlt(other, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                                   brush.obj(), nullptr, 0xF0F0));
    EXPECT_EQ(dispatcher->lastRoute(), Route::Renderer);
    // Checks the top-left pixel of r, (1, 2). Dividing lDelta by 2 turns bytes into 16-bit pixels,
    // so with a 128-byte stride the index is 64 * 2 + 1 = 129.
    EXPECT_EQ(static_cast<uint16_t*>(other->pvScan0)[other->lDelta / 2 * 2 + 1], 0x1234);
    ASSERT_TRUE(dispatcher->copyBits(other, bitmap, nullptr, nullptr, &r, &pt));
    EXPECT_EQ(dispatcher->lastRoute(), Route::Renderer);
    // Only the dispatcher's own choices of the renderer count; the Eng* calls made inside the fake
    // driver do not.
    EXPECT_EQ(dispatcher->rendererCalls(), 2u);
    EXPECT_EQ(standIn.bitBlt + standIn.copyBits, 3) << "the driver heard nothing more";
}

// The table still holds DrvCopyBits, DrvPaint and DrvStrokePath, but the surface's hook flags
// decide which are used. With HOOK_BITBLT alone, copies and paints are rewritten as DrvBitBlt
// calls.
TEST_F(DispatchFixture, WithoutTheirOwnHooksCopiesAndPaintsGoThroughDrvBitBlt) {
    boot(HOOK_BITBLT);
    SURFOBJ* bitmap = engineBitmap(kW, kH);
    RECTL r{0, 0, 8, 8};
    POINTL pt{0, 0};
    ASSERT_TRUE(dispatcher->copyBits(screen, bitmap, nullptr, nullptr, &r, &pt));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvBitBlt});
    // A copy becomes the raster operation 0xCCCC, source copy.
    EXPECT_EQ(standIn.rop, 0xCCCCu);
    Brush brush = Brush::solid(7);
    Clip clip = Clip::rect(RECTL{5, 6, 17, 9});
    ASSERT_TRUE(
        dispatcher->paint(screen, clip.obj(), brush.obj(), nullptr, (R2_XORPEN << 8) | R2_XORPEN));
    EXPECT_EQ(dispatcher->lastEntry(), ULONG{INDEX_DrvBitBlt});
    // The mix is translated to a raster operation: R2_XORPEN is 7, so 0x0707 becomes 0x5A5A,
    // pattern XOR destination. A paint has no rectangle of its own, so the clip's bounds become
    // the target.
    EXPECT_EQ(standIn.rop, 0x5A5Au);
    EXPECT_TRUE(rectEqual(standIn.rect, RECTL{5, 6, 17, 9}));
    EXPECT_EQ(standIn.paint, 0);
    // Unhooked calls on a device surface reach the renderer, which cannot draw it.
    const POINTL pts[] = {{0, 0}, {5, 5}};
    Path path = Path::polyline(pts);
    LINEATTRS la = cosmeticLine();
    EXPECT_FALSE(dispatcher->strokePath(screen, path.obj(), nullptr, nullptr, brush.obj(), nullptr,
                                        &la, R2_COPYPEN));
    EXPECT_EQ(dispatcher->lastRoute(), Route::Renderer);
}

// The request passes from the dispatcher to fakeBitBlt, which asks for the realized brush and so
// triggers fakeRealizeBrush. One call in both counters shows that the refusal is not followed by a
// second attempt.
TEST_F(DispatchFixture, PatternBrushesAreOfferedToTheDriverFirst) {
    boot(kAllHooks);
    Brush hatch = Brush::hatch(2, 0xFFFF, 0x0000);
    RECTL r{0, 0, 16, 16};
    ASSERT_TRUE(dispatcher->bitBlt(screen, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr,
                                   hatch.obj(), nullptr, 0xF0F0));
    EXPECT_EQ(standIn.realize, 1);
    EXPECT_EQ(hatch.realizeCalls(), 1u);
    // Declined, so the renderer drew the hatch: the diagonal of the first cell.
    const auto* row3 =
        static_cast<const uint8_t*>(screenRecord->view.pvScan0) + 3 * screenRecord->view.lDelta;
    // Pixels are two bytes wide, so these are the low bytes of pixels 3 and 4 in row 3: foreground
    // 0xFFFF on the diagonal, background 0x0000 beside it.
    EXPECT_EQ(row3[3 * 2], 0xFF);
    EXPECT_EQ(row3[4 * 2], 0x00);
}

TEST_F(DispatchFixture, CompatibleBitmapsAreAskedOfTheDriverAndFallBackToEngineBitmaps) {
    boot(kAllHooks);
    Dispatcher::Bitmap device = dispatcher->createCompatibleBitmap(
        reinterpret_cast<DHPDEV>(&standIn), SIZEL{20, 10}, BMF_16BPP);
    ASSERT_NE(device.handle, nullptr);
    EXPECT_TRUE(device.deviceBitmap);
    ASSERT_NE(device.surface, nullptr);
    EXPECT_EQ(device.surface->iType, STYPE_DEVBITMAP);
    // Read before the delete, because the surface goes away with its handle.
    const DHSURF dhsurf = device.surface->dhsurf;
    EXPECT_TRUE(dispatcher->deleteBitmap(device.handle));
    EXPECT_EQ(standIn.destroy, 1);
    EXPECT_EQ(standIn.deleted, dhsurf);
    EXPECT_EQ(engine.surfaces().find(toHsurf(device.handle)), nullptr);

    standIn.acceptBitmaps = false;
    Dispatcher::Bitmap plain = dispatcher->createCompatibleBitmap(
        reinterpret_cast<DHPDEV>(&standIn), SIZEL{20, 10}, BMF_16BPP);
    ASSERT_NE(plain.handle, nullptr);
    EXPECT_FALSE(plain.deviceBitmap);
    EXPECT_EQ(plain.surface->iType, STYPE_BITMAP);
    EXPECT_EQ(plain.surface->iBitmapFormat, ULONG{BMF_16BPP});
    // The driver was asked a second time and refused, and the caller still got a bitmap.
    EXPECT_EQ(standIn.create, 2);
    EXPECT_TRUE(dispatcher->deleteBitmap(plain.handle));
    // Deleting the engine's bitmap does not reach the driver, so destroy stays at 1. Deleting the
    // same handle again returns false and, as the last check shows, records no fault.
    EXPECT_EQ(standIn.destroy, 1);
    EXPECT_FALSE(dispatcher->deleteBitmap(plain.handle));

    // With no create entry in the table the driver cannot be asked, so create remains 2 and an
    // engine bitmap is returned.
    Dispatcher noBitmaps(table(false), engine.surfaces());
    Dispatcher::Bitmap fallback =
        noBitmaps.createCompatibleBitmap(reinterpret_cast<DHPDEV>(&standIn), SIZEL{4, 4}, BMF_8BPP);
    EXPECT_FALSE(fallback.deviceBitmap);
    EXPECT_EQ(standIn.create, 2);
    EXPECT_TRUE(noBitmaps.deleteBitmap(fallback.handle));
    EXPECT_TRUE(engine.report().faults.empty());
}

// With a reference set, each dispatched call is also drawn on the reference's mirror of the
// target, and comparing the two shows whether the driver drew the right pixels.
TEST_F(DispatchFixture, DeviceAndReferenceAgreeAndAnOffByOneIsPinpointed) {
    boot(kAllHooks);
    Reference reference;
    dispatcher->setReference(&reference);
    // The mirror must exist and start with the screen's pixels before the first draw. They are
    // loaded from the record's view, since the device surface itself offers no bits to read.
    ASSERT_NE(reference.mirror(screen), nullptr);
    ASSERT_TRUE(reference.load(screen, &screenRecord->view));
    SURFOBJ* source = engineBitmap(40, 30, BMF_8BPP);
    std::vector<ULONG> palette(256);
    // Forty cases cycle through four kinds of drawing, ten of each. The screen is not reset
    // between them, so each case draws over the results of the earlier ones.
    for (uint32_t seedCase = 0; seedCase < 40; ++seedCase) {
        const uint32_t seed = hlvtest::baseSeed() + 8000 + seedCase;
        std::mt19937 rng(seed);
        SCOPED_TRACE(hlvtest::seedNote(seed));
        auto coord = [&](LONG n) { return static_cast<LONG>(rng() % n); };
        for (ULONG& c : palette)
            c = rng() & 0xFFFFFF;
        for (LONG y = 0; y < 30; ++y)
            for (LONG x = 0; x < 40; ++x)
                static_cast<uint8_t*>(source->pvScan0)[y * source->lDelta + x] =
                    static_cast<uint8_t>(rng());
        Region region;
        for (int i = 0; i < 4; ++i) {
            const LONG l = coord(kW), t = coord(kH);
            // Adding 1 keeps every rectangle non-empty. It may run past the screen: l = 63 can
            // give a right edge of 93, so clipping at the border is exercised too.
            region.unite(RECTL{l, t, l + 1 + coord(30), t + 1 + coord(20)});
        }
        Clip clip = Clip::fromRegion(region);
        // One draw per statement: argument evaluation order is up to the compiler.
        auto randomBrush = [&] {
            if (rng() & 1) return Brush::solid(rng() & 0xFFFF);
            const ULONG style = rng() % 6;
            const ULONG fore = rng() & 0xFFFF;
            const ULONG back = rng() & 0xFFFF;
            return Brush::hatch(style, fore, back);
        };
        Brush brush = randomBrush();
        // Braced initializers are evaluated left to right, so two draws in one list still give the
        // same values with every compiler.
        POINTL origin{coord(9), coord(9)};
        RECTL r{coord(kW), coord(kH), 0, 0};
        // A draw of 0 makes the rectangle empty, and a large one takes it past the screen's edge;
        // both must be handled alike by device and reference.
        r.right = r.left + coord(kW);
        r.bottom = r.top + coord(kH);
        POINTL pt{coord(kW), coord(kH)};
        switch (seedCase % 4) {
        case 0:
            // Multiplying by 0x0101 puts the same mix, 1 to 16, in the foreground and background
            // bytes: 13 gives 0x0D0D.
            ASSERT_TRUE(dispatcher->paint(screen, clip.obj(), brush.obj(), &origin,
                                          0x0101 * (1 + rng() % 16)));
            break;
        case 1:
            // Source and target are the same surface and may overlap, so the copy direction
            // matters. The operation byte is doubled in the same way: 0xCC gives 0xCCCC.
            ASSERT_TRUE(dispatcher->bitBlt(screen, screen, nullptr, clip.obj(), nullptr, &r, &pt,
                                           nullptr, brush.obj(), &origin, 0x0101 * (rng() & 0xFF)));
            break;
        case 2: {
            Xlate xlate = Xlate::convert(ColorFormat::indexed(palette), ColorFormat::rgb565());
            // The source is only 40 by 30, while pt can reach (63, 47), so the source area may lie
            // partly or wholly outside it.
            ASSERT_TRUE(dispatcher->copyBits(screen, source, clip.obj(), xlate.obj(), &r, &pt));
            break;
        }
        default: {
            const POINTL pts[] = {
                {coord(kW), coord(kH)}, {coord(kW), coord(kH)}, {coord(kW), coord(kH)}};
            Path path = Path::polyline(pts, true);
            LINEATTRS la = cosmeticLine();
            ASSERT_TRUE(dispatcher->strokePath(screen, path.obj(), clip.obj(), nullptr, brush.obj(),
                                               &origin, &la, 1 + rng() % 16));
        }
        }
        EXPECT_EQ(dispatcher->lastRoute(), Route::Driver);
        EXPECT_TRUE(dispatcher->lastReferenceResult());
        // Comparing after every case, and stopping at the first difference, ties a failure to the
        // call that caused it.
        const auto diff = reference.compare(screen, &screenRecord->view);
        ASSERT_FALSE(diff.has_value()) << "case " << seedCase << ": " << diff->text();
    }

    // Device pixels into an engine bitmap: the reference mirrors that target by itself.
    SURFOBJ* bitmap = engineBitmap(kW, kH);
    RECTL all{0, 0, kW, kH};
    POINTL zero{0, 0};
    ASSERT_TRUE(dispatcher->copyBits(bitmap, screen, nullptr, nullptr, &all, &zero));
    ASSERT_NE(reference.find(bitmap), nullptr);
    // An engine bitmap is readable directly, so it serves as its own view.
    EXPECT_FALSE(reference.compare(bitmap, bitmap).has_value());

    // One column too many: the first difference is the top pixel just right of the rectangle.
    Brush white = Brush::solid(0xFFFF);
    Brush black = Brush::solid(0x0000);
    Clip whole = Clip::rect(all);
    // Clearing to black while the switch is still off gives both sides the same known background
    // for the check below.
    ASSERT_TRUE(dispatcher->paint(screen, whole.obj(), black.obj(), nullptr, 0x0D0D));
    standIn.paintOneColumnTooMany = true;
    Clip box = Clip::rect(RECTL{10, 12, 20, 30});
    // The box ends before column 20, but the driver paints up to and including it, in rows 12 to
    // 29. The reference keeps black there, so the first difference in reading order is (20, 12).
    ASSERT_TRUE(dispatcher->paint(screen, box.obj(), white.obj(), nullptr, 0x0D0D));
    const auto diff = reference.compare(screen, &screenRecord->view);
    ASSERT_TRUE(diff.has_value());
    EXPECT_EQ(diff->x, 20);
    EXPECT_EQ(diff->y, 12);
    EXPECT_EQ(diff->expected, 0x0000u);
    EXPECT_EQ(diff->actual, 0xFFFFu);
    EXPECT_EQ(diff->text(), "(20, 12): expected 0x0, actual 0xFFFF");
}

// The second bitmap is stored bottom-up, so equality here means equal pixels at equal coordinates,
// not equal memory.
TEST(FirstDifference, ComparesWithinTheAreaAndRefusesMismatchedFormats) {
    hlvtest::TestBitmap a(BMF_24BPP, 9, 5), b(BMF_24BPP, 9, 5, false), c(BMF_8BPP, 9, 5);
    EXPECT_FALSE(firstDifference(a.so(), b.so()).has_value());
    b.set(7, 3, 0xABCDEF);
    auto d = firstDifference(a.so(), b.so());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->x, 7);
    EXPECT_EQ(d->y, 3);
    EXPECT_EQ(d->actual, 0xABCDEFu);
    // The right edge is exclusive: columns 0 to 6 are compared and the changed pixel at x = 7 is
    // left out.
    RECTL left{0, 0, 7, 5};
    EXPECT_FALSE(firstDifference(a.so(), b.so(), &left).has_value());
    EXPECT_THROW(firstDifference(a.so(), c.so()), std::invalid_argument);
    // The format matches this time, so the exception comes from the record having no pixel memory.
    SURFOBJ noBits{};
    noBits.iBitmapFormat = BMF_24BPP;
    EXPECT_THROW(firstDifference(a.so(), &noBits), std::invalid_argument);
}

} // namespace
