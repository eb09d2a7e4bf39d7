// DrvSetPalette with any range and colours on every notebook: a range past the table's 256
// entries must be refused.
#include "fuzz/notebooks.h"
#include "fuzz/targets.h"

#include "host/gre/palette.h"

#include <string>

namespace hlv::fuzz {
namespace {

// Each round builds a 256-entry palette, hands it to the driver with a start and count that may
// overrun the table, and judges only the answer: a refusal is not a finding in itself, whatever
// the range.
class PaletteTarget final : public Target {
  public:
    PaletteTarget() : books_(fuzzConfigs()) {}
    const char* name() const override { return "palette"; }

    Result run(std::span<const uint8_t> bytes) override {
        Result r;
        Input in(bytes);
        Notebook& book = books_.get(in.pick(books_.size()));
        r.calls.push_back(describeConfig(book.config()));
        if (!book.start(r)) {
            // A failed boot still goes through finish, which puts the notebook back as saved for
            // the next input that picks it.
            book.finish(r);
            return r;
        }
        machine::Machine& m = book.machine();
        {
            machine::Machine::Activate active(m);
            // A planted finding, to see a finding go from the fuzzer to the suite.
            if (in.u8() == 'P' && in.u8() == 'A' && in.u8() == 'L' && in.u8() == '!')
                r.findings.push_back({"planted", "the input starts with PAL!"});
            for (int op = 0; op < 8 && !in.empty(); ++op) {
                // The colours use up 1024 bytes a round before start and count are read; once the
                // input runs out, the remaining values are built from zeros.
                std::vector<ULONG> colours(256);
                for (ULONG& c : colours) c = in.u32() & 0xFFFFFF;
                gre::PaletteTable& palettes = m.engine().palettes();
                const HPALETTE hpal = palettes.create(PAL_INDEXED, 256, colours.data(), 0, 0, 0);
                const ULONG start = ULONG(in.range(0, 300));
                const ULONG count = ULONG(in.range(0, 300));
                const BOOL ok = m.entry<PFN_DrvSetPalette>(INDEX_DrvSetPalette)(
                    m.device().dhpdev, palettes.palobj(hpal), 0, start, count);
                palettes.remove(hpal);
                r.calls.push_back("DrvSetPalette " + std::to_string(start) + " " +
                                  std::to_string(count) + " -> " + std::to_string(ok));
                // Both values stop at 300, so the sum cannot wrap. Start 200 with count 56 ends at
                // 256 and may be taken; count 57 makes 257 and must be refused.
                if (ok && start + count > 256)
                    r.findings.push_back({"palette", "a range past 256 entries was taken"});
            }
        }
        book.finish(r);
        return r;
    }

  private:
    NotebookSet books_;
};

} // namespace

std::unique_ptr<Target> makePaletteTarget() {
    return std::make_unique<PaletteTarget>();
}

} // namespace hlv::fuzz
