// Drawing calls inside the engine's invariants, each checked against the renderer: the input
// picks a notebook and writes a scenario of drawing steps (fills, transfers with sources, masks
// and pattern brushes, copies between the screen, device bitmaps and engine bitmaps, paints,
// text, lines, clip regions, device bitmaps created and deleted, switches away and back, pointer
// moves and timer calls), which the runner plays on the kept notebook with the reference beside
// it. Any pixel that differs is a finding.
#include "fuzz/ddwriter.h"
#include "fuzz/notebooks.h"
#include "fuzz/scenario_run.h"
#include "fuzz/targets.h"

#include <cstdio>

namespace hlv::fuzz {
namespace {

// Entries are written into the scenario text as they stand, so each one must be a colour the
// scenario parser accepts, else the whole program is refused.
const char* const kColours[] = {"black", "white",  "red",   "lime",   "blue",   "yellow",
                                "navy",  "silver", "gray",  "maroon", "teal",   "desktop",
                                "face",  "shadow", "title", "#123456", "#fedcba", "#00ff80"};
const char* const kHatches[] = {"horizontal", "vertical", "fdiagonal", "bdiagonal", "cross",
                                "diagcross"};
const char* const kFaces[] = {"sans", "sans-bold", "mono", "mono-bold", "serif", "serif-bold"};

// Turns input bytes into scenario text, one line at a time in out_. The lists of surfaces, brushes
// and clips mirror what the text has defined so far, so later steps pick names from them instead
// of inventing any.
class Writer {
  public:
    // Keeps a reference to the input and a bare pointer to the DirectDraw writer, so both must
    // outlive this object. A null dd leaves DirectDraw out.
    Writer(Input& in, LONG width, LONG height, bool stress, DdWriter* dd = nullptr)
        : in_(in), w_(width), h_(height), stress_(stress), dd_(dd) {}

    std::string text() const { return out_; }

    // The fonts come first because textStep() refers to f0 and f1 without checking. The count is
    // an upper limit: the loop also ends when the input runs out, and one step may write several
    // lines or none.
    void program(int steps) {
        line("font f0 sans 12");
        line("font f1 " + std::string(kFaces[in_.pick(std::size(kFaces))]) + " " +
             std::to_string(in_.range(6, 28)));
        for (int i = 0; i < steps && !in_.empty(); ++i) {
            // Without stress the short circuit skips the u8(), so a plain program spends no byte
            // on this choice. With stress, a byte divisible by 4 gives a device step.
            stress_ && in_.u8() % 4 == 0 ? deviceStep() : step();
            // DirectDraw between the drawing steps, from a stream of its own: the drawing steps
            // of a seed stay what they were without it.
            if (dd_ != nullptr && !away_) out_ += dd_->step();
        }
        if (away_) line("switch back"); // the run's own final check follows
    }

  private:
    void line(const std::string& s) { out_ += s + "\n"; }
    std::string num(int64_t v) { return std::to_string(v); }
    std::string colour() { return kColours[in_.pick(std::size(kColours))]; }
    std::string point(LONG cx, LONG cy) {
        return num(in_.range(-8, cx + 8)) + "," + num(in_.range(-8, cy + 8));
    }
    // A pointer position: on the screen.
    std::string pointIn() { return num(in_.range(0, w_ - 1)) + "," + num(in_.range(0, h_ - 1)); }
    // The right and bottom edges are built from the left and top, so a rectangle is never
    // inverted, though it may be empty or hang over an edge. For a width of 640 the left runs from
    // -8 to 640 and the right reaches at most 640 + 328 = 968.
    std::string rect(LONG cx, LONG cy) {
        LONG l = LONG(in_.range(-8, cx)), t = LONG(in_.range(-8, cy));
        LONG r = l + LONG(in_.range(0, cx / 2 + 8)), b = t + LONG(in_.range(0, cy / 2 + 8));
        return num(l) + "," + num(t) + "," + num(r) + "," + num(b);
    }

    // What the writer must remember of a surface to write valid steps on it: its name, its size
    // for choosing coordinates, and its depth for choosing clauses.
    struct Surface {
        std::string name;
        LONG cx, cy;
        int bpp; // 0: compatible with the screen
    };

    const Surface& target() {
        // The screen most of the time; device bitmaps and engine bitmaps too.
        const size_t n = surfaces_.size() + 3;
        // Three of the n slots stand for the screen. With two bitmaps n is 5 and the screen gets 3
        // in 5; with six it gets 3 in 9. The reference returned may point into surfaces_, so it
        // must not be kept across a step that adds or deletes one.
        const size_t i = in_.pick(n);
        return i < 3 ? screen_ : surfaces_[i - 3];
    }
    // With monoOnly the screen is left out and the answer is null when no 1 bpp bitmap exists.
    // Otherwise the screen is in the pool, so there is something to pick. The pointer goes stale
    // once surfaces_ changes.
    const Surface* source(bool monoOnly = false) {
        std::vector<const Surface*> pool;
        if (!monoOnly) pool.push_back(&screen_);
        for (const Surface& s : surfaces_)
            if (!monoOnly || s.bpp == 1) pool.push_back(&s);
        if (pool.empty()) return nullptr;
        return pool[in_.pick(pool.size())];
    }
    // Gives either a brush name or a plain colour; callers put both in the same place in the line.
    // With no brushes defined, no flag is read.
    std::string brush() {
        if (!brushes_.empty() && in_.flag()) return brushes_[in_.pick(brushes_.size())];
        return colour();
    }
    // The clause carries its own leading space, so callers append the result unconditionally at
    // the end of a line. An empty string means the step is unclipped.
    std::string clip() {
        if (clips_.empty() || in_.u8() % 3 != 0) return "";
        return " clip " + clips_[in_.pick(clips_.size())];
    }

    void step() {
        if (away_) {
            // Nothing is drawn while the device is switched away.
            line("switch back");
            away_ = false;
            return;
        }
        // Cases listed in pairs make fills, transfers, copies and text twice as likely as the
        // other steps.
        switch (in_.u8() % 20) {
        case 0: makeBitmap(); break;
        case 1: makeCompatible(); break;
        case 2: makeBrush(); break;
        case 3: makeClip(); break;
        case 4: case 5: fill(); break;
        case 6: case 7: blt(); break;
        case 8: case 9: copy(); break;
        case 10: paint(); break;
        case 11: case 12: textStep(); break;
        case 13: lineStep(); break;
        case 14: deleteOne(); break;
        case 15:
            // Whatever the DirectDraw writer has to say before the device goes away must stand
            // ahead of the switch line, so its text is appended first.
            if (dd_ != nullptr) out_ += dd_->beforeChange();
            line("switch away");
            away_ = true;
            break;
        case 16: line("move " + pointIn()); break;
        case 17:
            line("sync");
            if (dd_ != nullptr) dd_->synced();
            break;
        case 18: line("pointer arrow at " + pointIn()); break;
        default: line("check"); break;
        }
    }

    // A ROP3 that reads no source: the result bits with S set copy those with S clear.
    static uint8_t sourceless(uint8_t rop) {
        // 0x33 selects the result bits whose index has S clear; shifting by 2 repeats them where S
        // is set. For 0xB8, keep is 0x30, the shifted copy is 0xC0, and the result is 0xF0, which
        // depends on the pattern alone.
        const uint8_t keep = rop & 0x33;
        return uint8_t(keep | keep << 2);
    }

    // What the stress adds: mode changes, outputs switched outside the driver, timer calls,
    // pointer shapes and hides, and many device bitmaps (the heap fills, and bitmaps move out
    // of video memory at every mode change and switch).
    void deviceStep() {
        // The same rule as in step(), repeated here because program() calls one or the other:
        // while away, the step is spent on switching back.
        if (away_) {
            line("switch back");
            away_ = false;
            return;
        }
        static const char* const kModes[] = {"640x480x8",  "640x480x16", "640x480x24", "800x600x8",
                                             "800x600x16", "1024x768x8", "1024x768x16", "640x480x16@75",
                                             "320x240x8",  "320x200x8",  "800x600x24"};
        static const char* const kOutputs[] = {"0x101", "0x111", "0x117", "0x201", "off", "off"};
        switch (in_.u8() % 8) {
        case 0: {
            const std::string mode = kModes[in_.pick(std::size(kModes))];
            if (dd_ != nullptr) out_ += dd_->beforeChange();
            line("mode " + mode);
            // The screen's size follows a mode the driver takes; a refused one keeps the old.
            const size_t x1 = mode.find('x'), x2 = mode.find('x', x1 + 1);
            pendingW_ = LONG(std::stol(mode.substr(0, x1)));
            pendingH_ = LONG(std::stol(mode.substr(x1 + 1, x2 - x1 - 1)));
            // Shrink to what both sizes allow, so every later step stays meaningful either way.
            w_ = std::min(w_, pendingW_);
            h_ = std::min(h_, pendingH_);
            // target() and source() hand out screen_, which has its own copy of the size, so it
            // must follow w_ and h_.
            screen_.cx = w_;
            screen_.cy = h_;
            // DirectDraw is told the size asked for, not the reduced one. stoul stops at the first
            // non-digit, so "16@75" gives a depth of 16.
            if (dd_ != nullptr) dd_->changed(pendingW_, pendingH_, unsigned(std::stoul(mode.substr(x2 + 1))));
            break;
        }
        case 1: {
            const std::string code = kOutputs[in_.pick(std::size(kOutputs))];
            line("output second " + code);
            if (dd_ != nullptr) dd_->outputSwitched(code != "off");
            break;
        }
        case 2:
            line("sync");
            if (dd_ != nullptr) dd_->synced();
            break;
        case 3: line("pointer off"); break;
        case 4:
            for (int i = int(in_.range(2, 6)); i > 0; --i) makeCompatible();
            break;
        case 5:
            if (dd_ != nullptr) out_ += dd_->beforeChange();
            line("switch away");
            away_ = true;
            break;
        case 6: line("pointer arrow hot " + num(in_.range(0, 10)) + "," + num(in_.range(0, 10)) + " at " + pointIn()); break;
        default: line("move " + pointIn()); break;
        }
    }

    void makeBitmap() {
        static constexpr int kBpp[] = {1, 8, 16, 24};
        // Braced initialisers run from left to right, so the name, width, height and depth take
        // their input in that order. pick(4) must match the length of kBpp.
        Surface s{"b" + num(next_++), LONG(in_.range(1, 96)), LONG(in_.range(1, 96)),
                  kBpp[in_.pick(4)]};
        line("bitmap " + s.name + " " + num(s.cx) + "x" + num(s.cy) + " " + num(s.bpp));
        switch (in_.u8() % 3) {
        case 0: line("pixels " + s.name + " noise " + num(in_.u16())); break;
        case 1: line("pixels " + s.name + " checker " + num(in_.range(1, 9)) + " " + colour() + " " + colour()); break;
        default: line("pixels " + s.name + " gradient " + colour() + " " + colour() + (in_.flag() ? " vertical" : "")); break;
        }
        surfaces_.push_back(s);
    }
    void makeCompatible() {
        Surface s{"c" + num(next_++), LONG(in_.range(1, 200)), LONG(in_.range(1, 120)), 0};
        line("compatible " + s.name + " " + num(s.cx) + "x" + num(s.cy));
        // The new bitmap joins surfaces_ only further down, so it cannot be picked as its own
        // source here, and src is used up before push_back may move the elements.
        if (const Surface* src = source(); src != nullptr && in_.flag())
            line("copy " + s.name + " 0,0," + num(s.cx) + "," + num(s.cy) + " " + src->name + " " +
                 point(src->cx, src->cy));
        surfaces_.push_back(s);
    }
    void makeBrush() {
        const std::string name = "p" + num(next_++);
        switch (in_.u8() % 4) {
        case 0: line("brush " + name + " solid " + colour()); break;
        case 1: line("brush " + name + " hatch " + kHatches[in_.pick(6)] + " " + colour() + " " + colour()); break;
        case 2: {
            // Sixteen hex digits and the terminating zero.
            char hex[17];
            std::snprintf(hex, sizeof hex, "%08X%08X", in_.u32(), in_.u32());
            line("brush " + name + " mono " + hex + " " + colour() + " " + colour());
            break;
        }
        default: {
            std::vector<const Surface*> bitmaps;
            // Bitmaps made with "compatible" have depth 0 and are passed over, so a pattern comes
            // from a bitmap of stated depth.
            for (const Surface& s : surfaces_)
                if (s.bpp != 0) bitmaps.push_back(&s);
            // Leaves before the name is recorded, so brushes_ never lists a brush the text did not
            // define. The number taken from next_ is merely skipped.
            if (bitmaps.empty()) return;
            line("brush " + name + " pattern " + bitmaps[in_.pick(bitmaps.size())]->name);
            break;
        }
        }
        brushes_.push_back(name);
    }
    void makeClip() {
        const std::string name = "k" + num(next_++);
        std::string def = "clip " + name + " " + rect(w_, h_);
        // Up to four more rectangles follow the first, each led by one of the three operators, as
        // in "clip k3 0,0,90,80 - 20,20,40,40". They are sized to the screen, so on a small bitmap
        // a clip may leave little or nothing to draw.
        for (int i = int(in_.range(0, 4)); i > 0; --i)
            def += std::string(" ") + "+-&"[in_.pick(3)] + " " + rect(w_, h_);
        line(def);
        clips_.push_back(name);
    }
    void fill() {
        const Surface& t = target();
        std::string s = "fill " + t.name + " " + rect(t.cx, t.cy) + " " + brush();
        // A fill names no source, so the ROP byte is first reduced to one that does not read it.
        if (in_.flag()) s += " rop " + num(sourceless(in_.u8()));
        if (in_.flag()) s += " origin " + point(16, 16);
        line(s + clip());
    }
    void blt() {
        const Surface& t = target();
        std::string s = "blt " + t.name + " " + rect(t.cx, t.cy);
        const Surface* src = source();
        const Surface* mask = in_.u8() % 4 == 0 ? source(true) : nullptr;
        if (src != nullptr) s += " src " + src->name + " " + point(src->cx, src->cy);
        s += " brush " + brush();
        if (mask != nullptr) {
            s += " mask " + mask->name + " " + point(mask->cx, mask->cy);
            // Setting bit 8 keeps the number above 255, so a masked transfer never carries a plain
            // one-byte ROP: 0x00CC becomes 0x01CC, written as 460.
            s += " rop " + num(in_.u16() | 0x100);
        } else {
            // Only ROPs whose operands are all given.
            uint8_t rop = in_.u8();
            if (src == nullptr) rop = sourceless(rop);
            s += " rop " + num(rop);
        }
        // Colours are offered for 1 bpp sources and a background for 1 bpp targets. The screen and
        // compatible bitmaps carry 0 here, so they get neither clause.
        if (src != nullptr && src->bpp == 1 && in_.flag()) s += " colors " + colour() + " " + colour();
        if (t.bpp == 1 && in_.flag()) s += " background " + colour();
        line(s + clip());
    }
    void copy() {
        // Nothing keeps target and source apart, so copies within one surface, overlapping ones
        // included, come up too.
        const Surface& t = target();
        const Surface* src = source();
        if (src == nullptr) return;
        std::string s = "copy " + t.name + " " + rect(t.cx, t.cy) + " " + src->name + " " +
                        point(src->cx, src->cy);
        if (src->bpp == 1 && in_.flag()) s += " colors " + colour() + " " + colour();
        line(s + clip());
    }
    void paint() {
        const Surface& t = target();
        std::string s = "paint " + t.name + " " + brush();
        if (in_.flag()) s += " rect " + rect(t.cx, t.cy);
        // The range 1 to 16 matches GDI's numbering of the binary raster operations.
        if (in_.flag()) s += " mix " + num(in_.range(1, 16));
        line(s + clip());
    }
    void textStep() {
        const Surface& t = target();
        // The strings go between quotes in the scenario, so a quote inside one needs a backslash
        // that survives into the text: the sixth entry is written out as \t\"x\".
        static const char* const kStrings[] = {"Hello", "Wg|_", "The quick brown fox", "iiii", "M", "\\t\\\"x\\\"", "0123456789 ABC"};
        std::string s = "text " + t.name + " f" + num(in_.range(0, 1)) + " " + point(t.cx, t.cy) +
                        " \"" + kStrings[in_.pick(std::size(kStrings))] + "\" color " + colour();
        switch (in_.u8() % 3) {
        case 0: s += " opaque box back " + colour(); break;
        case 1: s += " opaque " + rect(t.cx, t.cy) + " back " + colour(); break;
        default: break;
        }
        if (in_.u8() % 4 == 0) s += " underline";
        if (in_.flag()) s += " batch " + num(in_.range(1, 5));
        if (in_.u8() % 4 == 0) s += " mix " + num(in_.range(1, 16));
        line(s + clip());
    }
    void lineStep() {
        const Surface& t = target();
        std::string s = "line " + t.name + " " + brush();
        // At least two points, so there is a segment to draw even when the figure is not closed;
        // points may repeat or lie outside the surface.
        for (int i = int(in_.range(2, 6)); i > 0; --i)
            s += " " + point(t.cx, t.cy);
        if (in_.flag()) s += " closed";
        if (in_.flag()) s += " dotted";
        if (in_.flag()) s += " mix " + num(in_.range(1, 16));
        line(s + clip());
    }
    // The screen is not in surfaces_, so it can never be deleted. Until makeBrush() runs again,
    // brush() falls back to plain colours.
    void deleteOne() {
        if (surfaces_.empty()) return;
        const size_t i = in_.pick(surfaces_.size());
        line("delete " + surfaces_[i].name);
        // Pattern brushes made from it go too; drop all brushes to keep the names straight.
        surfaces_.erase(surfaces_.begin() + ptrdiff_t(i));
        brushes_.clear();
    }

    Input& in_;
    LONG w_, h_;
    bool stress_;
    DdWriter* dd_;
    LONG pendingW_ = 0, pendingH_ = 0;
    // Members are initialised in declaration order, so w_ and h_ must stay declared above this
    // one.
    Surface screen_{"screen", w_, h_, 0};
    std::vector<Surface> surfaces_;
    std::vector<std::string> brushes_, clips_;
    std::string out_;
    // One counter serves bitmaps, brushes and clips alike, so a name is never used twice, even
    // after a delete.
    unsigned next_ = 0;
    // Set between "switch away" and "switch back". While it holds, program() asks for no
    // DirectDraw steps, and the next step of either kind only switches back.
    bool away_ = false;
};

class DrawTarget final : public Target {
  public:
    DrawTarget() : books_(fuzzConfigs()) {}
    const char* name() const override { return "draw"; }

    // The first choice picks the notebook and the rest of the input becomes the program, written
    // in full before the notebook starts.
    Result run(std::span<const uint8_t> bytes) override {
        Result r;
        Input in(bytes);
        const size_t which = in.pick(books_.size());
        const machine::MachineConfig& c = books_.config(which);
        Writer w(in, LONG(c.width), LONG(c.height), false);
        w.program(24);
        Notebook& book = books_.get(which);
        book.outsideChange(); // programs may call the display check
        r.calls.push_back(describeConfig(c));
        std::string refusal;
        if (std::optional<bench::Scenario> s = parseBounded(w.text(), "draw.hlv", r, &refusal)) {
            // Told not to boot, start() still settles the remembered panel state where needed,
            // then returns true with the machine unbooted.
            if (book.start(r, false)) runChecked(*s, &book, r);
        } else if (r.ok()) {
            // A program that fails to parse means the writer and the parser disagree, so it is
            // reported with its text, unless r already holds a failure.
            r.findings.push_back(
                {"generator", "the drawing program did not parse: " + refusal + "\n" + w.text()});
        }
        // Reached after a refused program as well: finish() gathers faults, shuts the machine down
        // and restores or rebuilds it for the next input.
        book.finish(r);
        return r;
    }

  private:
    NotebookSet books_;
};

} // namespace

// Gives other callers the same text without running it. With ddSteps null the program has no
// DirectDraw steps; otherwise they draw on that second input, which leaves the first to the
// drawing steps.
std::string drawingProgram(Input& in, const machine::MachineConfig& config, bool stress,
                           int steps, Input* ddSteps) {
    // Declared before the Writer, which holds a bare pointer to it, so it is destroyed after it.
    std::unique_ptr<DdWriter> dd;
    if (ddSteps != nullptr)
        dd = std::make_unique<DdWriter>(*ddSteps, long(config.width), long(config.height),
                                        config.bitsPerPixel, config.videoMemoryBytes, false);
    Writer w(in, LONG(config.width), LONG(config.height), stress, dd.get());
    w.program(steps);
    return w.text();
}

std::unique_ptr<Target> makeDrawTarget() {
    return std::make_unique<DrawTarget>();
}

} // namespace hlv::fuzz
