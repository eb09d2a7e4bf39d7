#include "fuzz/harness.h"

#include <algorithm>
#include <cstring>

namespace hlv::fuzz {

int64_t Input::range(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    const uint64_t span = uint64_t(hi - lo) + 1;
    uint64_t v = span <= 0x100 ? u8() : span <= 0x10000 ? u16() : u32();
    return lo + int64_t(v % span);
}

std::vector<uint8_t> Input::bytes(size_t n) {
    const size_t take = std::min(n, left());
    std::vector<uint8_t> out(bytes_.begin() + ptrdiff_t(at_), bytes_.begin() + ptrdiff_t(at_ + take));
    at_ += take;
    return out;
}

std::string Result::text() const {
    std::string out;
    for (const Finding& f : findings)
        out += f.kind + ": " + f.detail + "\n";
    if (!calls.empty()) {
        out += "calls:\n";
        for (const std::string& c : calls)
            out += "  " + c + "\n";
    }
    return out;
}

namespace {
// The panel state the driver's display check remembers, as far as the harness knows it: the
// panel bits of the notebook that last showed it, and whether a display check ran since.
struct RememberedPanel {
    bool known = false;
    uint8_t key = 0;
    bool changed = false;
} remembered;

uint8_t panelKey(chip::Chip& c) {
    return uint8_t((c.reg(chip::RegFile::GR, chip::reg::kGrExpansion) & 0x80) |
                   (c.reg(chip::RegFile::GR, chip::reg::kGrPanel) & 0x03));
}
} // namespace

Notebook::Notebook(const machine::MachineConfig& config) : config_(config) {
    build();
}

void Notebook::build() {
    machine_.reset();
    machine_ = std::make_unique<machine::Machine>(config_);
    // A hang shows as a watchdog abort long before a fuzzer's time-out.
    machine_->chip().setPollLimit(200'000);
    chipState_ = machine_->chip().saveState();
    vram_.assign(machine_->chip().vram().begin(), machine_->chip().vram().end());
    miniportState_ = machine_->miniport().saveState();
    clock_ = machine_->clock();
}

Notebook::~Notebook() = default;

void Notebook::outsideChange() {
    remembered.changed = true;
}

void Notebook::collectFaults(Result& result) {
    machine::Machine& m = *machine_;
    for (const std::string& f : m.chip().faults())
        result.findings.push_back({"model fault", "chip: " + f});
    for (const std::string& f : m.miniport().faults())
        result.findings.push_back({"model fault", "miniport: " + f});
    for (const gre::Fault& f : m.engine().faults().all())
        result.findings.push_back(
            {"engine fault", std::string(gre::faultKindName(f.kind)) + " in " + f.service + ": " +
                                 f.detail});
    m.chip().clearFaults();
    m.miniport().clearFaults();
    m.engine().faults().clear();
}

void Notebook::restoreModel() {
    machine::Machine& m = *machine_;
    m.chip().restoreState(*chipState_);
    std::memcpy(m.chip().vramBase(), vram_.data(), vram_.size());
    m.miniport().restoreState(miniportState_);
    m.miniport().clearFailures();
    m.miniport().clearRequests();
    m.chip().clearTrace();
    m.chip().engine().clearCommands();
    gre::Gre& e = m.engine();
    e.pool().failures().clear();
    e.surfaces().bitmapFailures().clear();
    e.surfaces().deviceSurfaceFailures().clear();
    e.surfaces().deviceBitmapFailures().clear();
    e.surfaces().associateFailures().clear();
    e.surfaces().lockFailures().clear();
    e.palettes().createFailures().clear();
    e.semaphores().createFailures().clear();
    m.clock() = clock_;
}

bool Notebook::start(Result& result, bool boot) {
    if (!remembered.known || remembered.changed || remembered.key != panelKey(machine_->chip())) {
        // Show the display check the saved panel once, so it remembers what this notebook shows.
        if (machine_->boot()) {
            machine::Machine::Activate active(*machine_);
            machine_->chip().raiseDisplayEvent();
            machine_->entry<PFN_DrvSynchronizeSurface>(INDEX_DrvSynchronizeSurface)(
                machine_->primarySurface(), nullptr, 0);
        }
        const machine::TeardownReport report = machine_->shutdown();
        if (!report.clean()) result.findings.push_back({"settle", report.text()});
        restoreModel();
        remembered = {true, panelKey(machine_->chip()), false};
    }
    if (boot && !machine_->boot()) {
        result.findings.push_back({"boot", machine_->lastError()});
        return false;
    }
    return true;
}

void Notebook::finish(Result& result) {
    collectFaults(result);
    const machine::TeardownReport report = machine_->shutdown();
    if (!report.clean()) {
        if (report.leakCount() != 0) result.findings.push_back({"leak", report.text()});
        for (const std::string& f : report.mappings)
            result.findings.push_back({"mapped view left", f});
        collectFaults(result);
        if (result.findings.empty()) result.findings.push_back({"teardown", report.text()});
    }
    // What leaked stays leaked: the next input gets a new machine. So does every few thousandth
    // input: the engine remembers every address it ever freed (to tell a double free from a
    // stray pointer), and under a sanitizer addresses seldom come back.
    if (report.leakCount() != 0 || !report.mappings.empty() || ++inputs_ % 4000 == 0) {
        build();
        return;
    }
    restoreModel();
}

} // namespace hlv::fuzz
