// DrvBitBlt's hand-over to the renderer between two device bitmaps in video memory: the source
// point is moved into the target's coordinates, and when the source block lies left of or above
// the target block that point is negative. The renderer must still read the source pixels.
#include "rig.h"
#include "tests/common/fenced_bitmap.h"

namespace hlv::drawtest {
namespace {

TEST(BitBltFallback, BetweenDeviceBitmapsWithTheSourceBlockLeftOfOrAboveTheTarget) {
    Rig rig(notebook(7, 0, 640, 480, 16));
    ASSERT_TRUE(rig.booted() && rig.heapInstalled());
    // First fit, lowest line first: a and b side by side, the rest of their lines taken, c below
    // a.
    TestSurface& a = rig.compatibleBitmap("a", SIZEL{64, 64});
    TestSurface& b = rig.compatibleBitmap("b", SIZEL{64, 64});
    TestSurface& rest = rig.compatibleBitmap("rest", SIZEL{640 - 128, 64});
    TestSurface& c = rig.compatibleBitmap("c", SIZEL{64, 64});
    for (TestSurface* s : {&a, &b, &rest, &c}) {
        ASSERT_TRUE(Rig::isDeviceBitmap(s->so) && !Rig::inSystemMemory(s->so)) << s->name;
    }
    const VMBLOCK* va = Rig::record(a.so)->pvmb;
    const VMBLOCK* vb = Rig::record(b.so)->pvmb;
    const VMBLOCK* vc = Rig::record(c.so)->pvmb;
    ASSERT_EQ(vb->x, va->x + 64);
    ASSERT_EQ(vb->y, va->y);
    ASSERT_EQ(vc->x, va->x);
    ASSERT_EQ(vc->y, va->y + 64);

    std::mt19937 rng(hlvcommon::seedOr(41));
    gre::Brush red = gre::Brush::solid(0xF800);
    struct Case {
        const char* what;
        TestSurface* target;
        // Hangs off the target's left or top edge (the clip is the target); the source
        // rectangle lies inside a, as the engine sends it.
        RECTL rect;
        POINTL src;
        ROP4 rop4;
    };
    const Case cases[] = {
        {"b <- a, off the left edge, MERGECOPY", &b, {-10, 0, 54, 64}, {0, 0}, 0xC0C0},
        {"b <- a, off the left edge, offset source", &b, {-30, 5, 34, 60}, {0, 2}, 0xC0C0},
        {"c <- a, off the top edge, MERGECOPY", &c, {0, -10, 64, 54}, {0, 0}, 0xC0C0},
        {"c <- a, off both edges", &c, {-7, -12, 50, 40}, {5, 9}, 0xC0C0},
        {"b <- a, off the left edge, masked ROP4", &b, {-10, 0, 54, 64}, {0, 0}, 0xCC66},
        {"c <- a, off the top edge, masked ROP4", &c, {0, -20, 64, 44}, {0, 0}, 0xCC66},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        rig.scribble(a.so, rng);
        rig.scribble(k.target->so, rng);
        gre::Clip clip = gre::Clip::rect(RECTL{0, 0, 64, 64});
        RECTL rect = k.rect;
        POINTL src = k.src;
        const BOOL result =
            rig.dispatcher().bitBlt(k.target->so, a.so, nullptr, clip.obj(), nullptr, &rect, &src,
                                    nullptr, red.obj(), nullptr, k.rop4);
        EXPECT_TRUE(rig.dispatcher().lastReferenceResult());
        EXPECT_EQ(result, rig.dispatcher().lastReferenceResult());
        EXPECT_EQ(rig.paths().last().path, DrawPath::Fallback) << rig.paths().last().text();
        if (auto d = rig.difference(k.target->so)) {
            ADD_FAILURE() << k.target->name << " differs at " << d->text();
        }
        EXPECT_FALSE(rig.difference(a.so).has_value()) << "the source changed";
    }
    const machine::TeardownReport report = rig.finish();
    EXPECT_TRUE(report.clean()) << report.text();
}

} // namespace
} // namespace hlv::drawtest
