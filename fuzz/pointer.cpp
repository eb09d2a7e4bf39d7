// DrvSetPointerShape and DrvMovePointer with masks of any size and orientation, hot spots,
// positions, hidden moves, the engine-drawn convention, timer calls and outside display changes.
//
// Checked after every call: a declined or hidden pointer is not shown. At the end of an input
// whose last shape was accepted and shown, on a panel that neither stretches nor shares the
// pointer with a second output, the panel's picture is compared with what the mask says: the
// picture without the pointer, with every pixel the mask draws placed so that the hot spot sits
// on the position (doubled modes doubling the image with the mode), cut at the panel's edges.
#include "fuzz/notebooks.h"
#include "fuzz/targets.h"

#include "host/chip/scanout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace hlv::fuzz {
namespace {

struct Mask {
    LONG width = 0, rows = 0;
    LONG stride = 0;
    bool bottomUp = false;
    std::vector<uint8_t> bits; // top row first: AND rows, then XOR rows
    SURFOBJ so{};

    // Bit of AND (or XOR) row y as the engine means it: scan y counted from pvScan0.
    bool bit(bool andPlane, LONG x, LONG y) const {
        const LONG scan = andPlane ? y : rows + y;
        const size_t row = size_t(bottomUp ? 2 * rows - 1 - scan : scan);
        return (bits[row * size_t(stride) + size_t(x / 8)] >> (7 - x % 8)) & 1;
    }
    SURFOBJ* surface() {
        so = SURFOBJ{};
        so.sizlBitmap = {width, 2 * rows};
        so.iBitmapFormat = BMF_1BPP;
        so.iType = STYPE_BITMAP;
        so.cjBits = ULONG(bits.size());
        so.pvBits = bits.data();
        if (bottomUp && rows > 0) {
            // Scan 0 is the last row in memory; lDelta walks backwards.
            so.pvScan0 = bits.data() + size_t(2 * rows - 1) * size_t(stride);
            so.lDelta = -stride;
        } else {
            so.pvScan0 = bits.data();
            so.lDelta = stride;
        }
        return &so;
    }
};

// Mask rows as the driver sees them: scan s of a bottom-up bitmap is memory row 2*rows-1-s.
Mask makeMask(Input& in) {
    Mask m;
    m.width = LONG(in.flag() ? in.range(1, 64) : in.range(0, 72));
    m.rows = LONG(in.flag() ? in.range(1, 64) : in.range(0, 68));
    m.stride = ((m.width + 31) / 32) * 4;
    if (m.stride == 0) m.stride = 4;
    m.bottomUp = (in.u8() & 3) == 0;
    m.bits.assign(size_t(m.stride) * size_t(2 * m.rows), 0);
    const uint8_t style = in.u8() % 4;
    for (size_t i = 0; i < m.bits.size(); ++i) {
        switch (style) {
        case 0: m.bits[i] = in.u8(); break;                   // anything
        case 1: m.bits[i] = i < m.bits.size() / 2 ? 0x00 : 0xFF; break; // all white
        case 2: m.bits[i] = i < m.bits.size() / 2 ? 0xFF : 0x00; break; // all see-through
        default: m.bits[i] = (i % 3 == 0) ? in.u8() : 0xFF; break;
        }
    }
    return m;
}

class PointerTarget final : public Target {
  public:
    PointerTarget() : books_(pointerConfigs()) {}
    const char* name() const override { return "pointer"; }

    Result run(std::span<const uint8_t> bytes) override {
        Result r;
        Input in(bytes);
        Notebook& book = books_.get(in.pick(books_.size()));
        r.calls.push_back(describeConfig(book.config()));
        if (!book.start(r)) {
            book.finish(r);
            return r;
        }
        machine::Machine& m = book.machine();
        State st;
        {
            machine::Machine::Activate active(m);
            for (int op = 0; op < 24 && !in.empty() && r.ok(); ++op) {
                switch (in.u8() % 10) {
                case 0: case 1: case 2: setShape(m, in, r, st); break;
                case 7: hide(m, r, st); break;
                case 8:
                    book.outsideChange();
                    m.entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)(
                        m.primarySurface(), nullptr, 0);
                    r.calls.push_back("DrvSynchronizeSurface");
                    break;
                case 9: outside(m, in, r, st); break;
                default: move(m, in, r, st); break;
                }
                cheapChecks(m, r, st);
            }
            if (r.ok()) imageCheck(m, r, st);
            // Scan-out is the dear part: the whole picture is compared after every sixteenth
            // input (a count, not the input's bytes, so the fuzzer gains nothing by asking for
            // it); the registers and the image after every input. The suite's replay of the
            // reproducers compares the picture every time (HLV_FUZZ_EVERY_PICTURE).
            if (r.ok() && (++inputs_ % 16 == 0 || forcePicture_))
                pictureCheck(book, r, st);
        }
        book.finish(r);
        return r;
    }

  private:
    struct State {
        bool accepted = false; // the last shape was taken by the hardware
        bool hidden = false;   // the last move hid it
        bool outside = false;  // the display changed outside the driver since that shape
        Mask mask;
        LONG xHot = 0, yHot = 0, x = 0, y = 0;
    };

    static bool shown(machine::Machine& m) {
        return (m.chip().reg(chip::RegFile::GR, chip::reg::kGrPointer) & 1) != 0;
    }

    void setShape(machine::Machine& m, Input& in, Result& r, State& st) {
        Mask mask = makeMask(in);
        const bool noMask = (in.u8() & 15) == 0;
        const bool colour = (in.u8() & 15) == 0;
        // The engine keeps the hot spot inside the shape and the position on the screen.
        const LONG xHot = mask.width > 0 ? LONG(in.range(0, mask.width - 1)) : 0;
        const LONG yHot = mask.rows > 0 ? LONG(in.range(0, mask.rows - 1)) : 0;
        const LONG x = LONG(in.range(0, LONG(m.pdev()->cxVisible) - 1));
        const LONG y = LONG(in.range(0, LONG(m.pdev()->cyVisible) - 1));
        uint8_t colourBits[64 * 64 * 4] = {};
        SURFOBJ colourSo{};
        colourSo.sizlBitmap = {32, 32};
        colourSo.iBitmapFormat = BMF_32BPP;
        colourSo.iType = STYPE_BITMAP;
        colourSo.pvBits = colourSo.pvScan0 = colourBits;
        colourSo.lDelta = 128;
        auto fn = m.entry<PFN_DrvSetPointerShape>(INDEX_DrvSetPointerShape);
        const ULONG result = fn(m.primarySurface(), noMask ? nullptr : mask.surface(),
                                colour ? &colourSo : nullptr, nullptr, xHot, yHot, x, y, nullptr,
                                SPS_CHANGE);
        r.calls.push_back("DrvSetPointerShape(" + std::to_string(mask.width) + "x" +
                          std::to_string(2 * mask.rows) + (mask.bottomUp ? " bottom-up" : "") +
                          (noMask ? " no mask" : "") + (colour ? " colour" : "") + ", hot " +
                          std::to_string(xHot) + "," + std::to_string(yHot) + ", at " +
                          std::to_string(x) + "," + std::to_string(y) + ") = " +
                          std::to_string(result));
        if (result != SPS_DECLINE && result != SPS_ACCEPT_NOEXCLUDE) {
            r.findings.push_back({"pointer", "answer " + std::to_string(result)});
            return;
        }
        st.accepted = result == SPS_ACCEPT_NOEXCLUDE;
        if (st.accepted && (noMask || colour || mask.width > 64 || mask.rows > 64 ||
                            m.pdev()->ulChipCode <= CHIP_B))
            r.findings.push_back({"pointer", "a shape the hardware cannot show was accepted"});
        st.hidden = false;
        st.outside = false;
        st.mask = std::move(mask);
        st.xHot = xHot;
        st.yHot = yHot;
        st.x = x;
        st.y = y;
    }

    void move(machine::Machine& m, Input& in, Result& r, State& st) {
        LONG x = LONG(in.range(0, LONG(m.pdev()->cxVisible) - 1));
        LONG y = LONG(in.range(0, LONG(m.pdev()->cyVisible) - 1));
        // After a decline the engine draws the pointer and reports y less the screen height.
        if (!st.accepted) y -= LONG(m.pdev()->cyVisible);
        m.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(m.primarySurface(), x, y, nullptr);
        r.calls.push_back("DrvMovePointer(" + std::to_string(x) + ", " + std::to_string(y) + ")");
        if (y >= 0) {
            st.x = x;
            st.y = y;
            st.hidden = false;
        }
    }

    void hide(machine::Machine& m, Result& r, State& st) {
        m.entry<PFN_DrvMovePointer>(INDEX_DrvMovePointer)(m.primarySurface(), -1, 0, nullptr);
        r.calls.push_back("DrvMovePointer(-1, 0)");
        st.hidden = true;
    }

    void outside(machine::Machine& m, Input& in, Result& r, State& st) {
        st.outside = true;
        switch (in.u8() % 3) {
        case 0: {
            miniport::OutputSwitch s;
            s.on = in.flag();
            s.outputMode = in.flag() ? 0x101 : 0x117;
            const bool done = m.miniport().switchSecondOutput(s);
            r.calls.push_back(std::string("second output ") + (s.on ? "on" : "off") +
                              (done ? "" : " (refused)"));
            break;
        }
        case 1:
            m.chip().setPanelExpansion(in.flag(), in.flag());
            m.chip().setPanelExpansionRatio(in.u8() & 7);
            m.chip().raiseDisplayEvent();
            r.calls.push_back("panel expansion changed");
            break;
        default:
            m.chip().raiseDisplayEvent();
            r.calls.push_back("display event");
            break;
        }
    }

    void cheapChecks(machine::Machine& m, Result& r, const State& st) {
        if ((!st.accepted || st.hidden) && !st.outside && shown(m))
            r.findings.push_back({"pointer", st.accepted ? "shown after it was hidden"
                                                         : "shown after its shape was declined"});
        if (st.accepted && !st.hidden && !st.outside && !shown(m))
            r.findings.push_back({"pointer", "accepted and moved but not shown"});
    }

    // What the chip holds: the position registers and the 64 x 64 image cut at the panel's left
    // and top edges, built from the mask and the hot spot alone.
    void imageCheck(machine::Machine& m, Result& r, const State& st) {
        if (!st.accepted || st.hidden || st.outside || m.pdev()->flOutput != 0) return;
        chip::Chip& c = m.chip();
        const chip::PanelGeometry g = chip::panelGeometry(c);
        if (g.ratioX != chip::kExpansionOne || g.ratioY != chip::kExpansionOne) return;
        const RECTL& view = m.pdev()->rclPanelView;
        const LONG dx = st.x - st.xHot - view.left, dy = st.y - st.yHot - view.top;
        const chip::PointerState p = c.pointer();
        const uint32_t ex = uint32_t(std::max<LONG>(dx, 0) * LONG(g.pixelRepeat));
        const uint32_t ey = uint32_t(std::max<LONG>(dy, 0) * LONG(g.lineRepeat));
        if (p.x != ex || p.y != ey)
            r.findings.push_back({"pointer", "position (" + std::to_string(p.x) + ", " +
                                                 std::to_string(p.y) + "), expected (" +
                                                 std::to_string(ex) + ", " + std::to_string(ey) +
                                                 ")"});
        const LONG cutX = std::max<LONG>(-dx, 0), cutY = std::max<LONG>(-dy, 0);
        const auto vram = c.vram();
        for (LONG row = 0; row < 64; ++row) {
            for (LONG col = 0; col < 64; ++col) {
                const LONG sr = row + cutY, sc = col + cutX;
                const bool covered = sr < st.mask.rows && sc < st.mask.width;
                const bool plane0 = covered ? st.mask.bit(true, sc, sr) : true;
                const bool plane1 = covered ? !st.mask.bit(false, sc, sr) : true;
                const size_t at = p.imageOffset + size_t(16 * row + col / 8);
                const unsigned bit = 7 - unsigned(col % 8);
                if (at + 8 >= vram.size() || ((vram[at] >> bit) & 1) != plane0 ||
                    ((vram[at + 8] >> bit) & 1) != plane1) {
                    r.findings.push_back({"pointer", "image pixel (" + std::to_string(col) + ", " +
                                                         std::to_string(row) + ") is wrong"});
                    return;
                }
            }
        }
    }

    void pictureCheck(Notebook& book, Result& r, const State& st) {
        machine::Machine& m = book.machine();
        if (!st.accepted || st.hidden || st.outside || m.pdev()->flOutput != 0) return;
        chip::Chip& c = m.chip();
        const chip::PanelGeometry g = chip::panelGeometry(c);
        if (g.ratioX != chip::kExpansionOne || g.ratioY != chip::kExpansionOne) return;
        const platform::RgbImage with = chip::scanOutPanel(c);
        // The desktop under the pointer never changes in this target (video memory is put back
        // after every input), so the picture without the pointer is made once per notebook and
        // panel position. A pointer drawn into the visible screen would show against it.
        // Keyed by the notebook, which lives as long as the target (its machine is made anew now
        // and then, and a new one may take an old one's address).
        const auto key = std::make_pair(&book, c.panelStartAddress());
        auto it = without_.find(key);
        if (it == without_.end()) {
            const uint8_t gr82 = c.reg(chip::RegFile::GR, chip::reg::kGrPointer);
            c.setReg(chip::RegFile::GR, chip::reg::kGrPointer, uint8_t(gr82 & ~1));
            it = without_.emplace(key, chip::scanOutPanel(c)).first;
            c.setReg(chip::RegFile::GR, chip::reg::kGrPointer, gr82);
        }
        const platform::RgbImage& without = it->second;
        if (with.width != without.width || with.height != without.height) {
            r.findings.push_back({"wrong picture", "the panel's picture changed size"});
            return;
        }

        const RECTL& view = m.pdev()->rclPanelView;
        const LONG dx = st.x - st.xHot - view.left, dy = st.y - st.yHot - view.top;
        const LONG px = LONG(g.pixelRepeat), ly = LONG(g.lineRepeat);
        platform::RgbImage expected = without;
        for (LONG row = 0; row < st.mask.rows; ++row) {
            for (LONG col = 0; col < st.mask.width; ++col) {
                if (dx + col < 0 || dy + row < 0) continue;
                const bool a = st.mask.bit(true, col, row), xo = st.mask.bit(false, col, row);
                if (a && !xo) continue;
                for (LONG j = 0; j < ly; ++j) {
                    for (LONG i = 0; i < px; ++i) {
                        const LONG X = (dx + col) * px + i, Y = (dy + row) * ly + j;
                        if (X >= LONG(expected.width) || Y >= LONG(expected.height)) continue;
                        platform::Rgb v = a ? without.at(unsigned(X), unsigned(Y))
                                            : (xo ? platform::Rgb{0xFF, 0xFF, 0xFF}
                                                  : platform::Rgb{0, 0, 0});
                        if (a) v = {uint8_t(~v.r), uint8_t(~v.g), uint8_t(~v.b)};
                        expected.set(unsigned(X), unsigned(Y), v);
                    }
                }
            }
        }
        if (with.pixels != expected.pixels) {
            uint64_t wrong = 0;
            unsigned fx = 0, fy = 0;
            for (unsigned y = 0; y < with.height; ++y)
                for (unsigned x = 0; x < with.width; ++x)
                    if (!(with.at(x, y) == expected.at(x, y)) && wrong++ == 0) {
                        fx = x;
                        fy = y;
                    }
            char text[200];
            const platform::Rgb e = expected.at(fx, fy), a = with.at(fx, fy);
            std::snprintf(text, sizeof text,
                          "the panel's pointer differs in %llu pixels, first at (%u, %u): "
                          "expected #%02X%02X%02X, shown #%02X%02X%02X",
                          static_cast<unsigned long long>(wrong), fx, fy, e.r, e.g, e.b, a.r, a.g,
                          a.b);
            r.findings.push_back({"wrong picture", text});
        }
    }

    NotebookSet books_;
    std::map<std::pair<const Notebook*, uint32_t>, platform::RgbImage> without_;
    bool forcePicture_ = std::getenv("HLV_FUZZ_EVERY_PICTURE") != nullptr;
    uint64_t inputs_ = 0;
};

} // namespace

std::unique_ptr<Target> makePointerTarget() {
    return std::make_unique<PointerTarget>();
}

} // namespace hlv::fuzz
