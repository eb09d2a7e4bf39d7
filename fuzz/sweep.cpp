/*
 * Runs one scenario many times, each time with a single engine or miniport operation made to fail,
 * and sorts the results into outcomes. sweepScenario first makes a clean run that counts how often
 * each service and request code is used, split into boot and later use. From those counts it
 * builds a list of candidates, then gives each candidate a fresh machine with the failure armed
 * before boot. classify turns a run into a SweepPoint, and the caller's onPoint can end the sweep
 * after any recorded point.
 */
#include "fuzz/sweep.h"

#include "tools/hlvbench/runner.h"

#include <cstdio>
#include <filesystem>

namespace hlv::fuzz {
namespace {

using Arm = std::function<void(machine::Machine&)>;
using Injected = std::function<uint64_t(machine::Machine&)>;

// The injector is looked up through a function because it belongs to a machine, and the sweep
// builds a new machine for each run.
struct Service {
    std::string name;
    std::function<gre::FailureInjector&(machine::Machine&)> injector;
};

// The names serve as keys of the asked and askedAtBoot maps as well as labels in the report, so
// they have to stay distinct.
std::vector<Service> engineServices() {
    using M = machine::Machine;
    return {
        {"allocation", [](M& m) -> gre::FailureInjector& { return m.engine().pool().failures(); }},
        {"bitmap", [](M& m) -> gre::FailureInjector& { return m.engine().surfaces().bitmapFailures(); }},
        {"device surface",
         [](M& m) -> gre::FailureInjector& { return m.engine().surfaces().deviceSurfaceFailures(); }},
        {"device bitmap",
         [](M& m) -> gre::FailureInjector& { return m.engine().surfaces().deviceBitmapFailures(); }},
        {"association",
         [](M& m) -> gre::FailureInjector& { return m.engine().surfaces().associateFailures(); }},
        {"lock", [](M& m) -> gre::FailureInjector& { return m.engine().surfaces().lockFailures(); }},
        {"palette", [](M& m) -> gre::FailureInjector& { return m.engine().palettes().createFailures(); }},
        {"semaphore",
         [](M& m) -> gre::FailureInjector& { return m.engine().semaphores().createFailures(); }},
    };
}

bench::RunOptions quiet() {
    bench::RunOptions o;
    o.log = nullptr;
    o.progress = false;
    o.out = std::filesystem::temp_directory_path() / "hlv-sweep-shots";
    o.digests = false;
    return o;
}

// Releases the miniport may refuse: the view then stays mapped on the miniport's side, which no
// driver can help.
bool releaseRequest(DWORD code) {
    return code == IOCTL_VIDEO_UNMAP_VIDEO_MEMORY || code == IOCTL_VIDEO_FREE_PUBLIC_ACCESS_RANGES ||
           code == IOCTL_VIDEO_UNSHARE_VIDEO_MEMORY;
}

// Damage is judged before anything else: a leak, a view left mapped, a fault or a wrong picture
// makes the point Failed even if the run also refused or reported the injected failure. Only a run
// without such damage is graded Refused, Reported or Drawn, in that order of precedence.
SweepPoint classify(const bench::RunResult& run, bool injected, std::string service, uint64_t nth,
                    bool releaseRefused) {
    SweepPoint p{std::move(service), nth, Outcome::Failed, ""};
    const machine::TeardownReport& t = run.teardown;
    std::string bad;
    if (t.leakedBlocks() != 0 || !t.engine.leakedSemaphores.empty() ||
        !t.engine.leakedPalettes.empty() || !t.engine.leakedSurfaces.empty() ||
        !t.engine.reclaimedDeviceSurfaces.empty())
        bad += "leak; ";
    // A leftover view is excused only when the injected failure hit one of the release requests.
    if (!t.mappings.empty() && !releaseRefused) bad += "view left mapped; ";
    if (!t.modelFaults.empty() || !t.engine.faults.empty()) bad += "fault; ";
    const bool reported = !run.requestFailures.empty();
    const bool wrong = !run.failures.empty();
    // Stricter than "never a wrong picture with nothing reported": after a reported failure the
    // picture must still match too.
    if (wrong) bad += reported ? "wrong picture after a reported failure; "
                               : "wrong picture with nothing reported; ";
    if (!bad.empty()) {
        p.detail = bad + (t.clean() ? "" : t.text()) +
                   (run.failures.empty() ? "" : " first difference " + run.failures.front().first.text());
        return p;
    }
    if (!injected) {
        p.outcome = Outcome::Drawn;
    } else if (!run.booted || !run.error.empty()) {
        p.outcome = Outcome::Refused;
        p.detail = run.error;
    } else if (reported) {
        p.outcome = Outcome::Reported;
        p.detail = run.requestFailures.front();
    } else {
        p.outcome = Outcome::Drawn;
    }
    return p;
}

// The points 1..count to try: all, or `limit` spread evenly, the last included (the boot's
// first points are swept on their own by the enable tests).
std::vector<uint64_t> pointsFor(uint64_t count, uint64_t limit) {
    // Point i of the spread is count * i / limit in whole numbers. With count 10 and limit 4 that
    // gives 2, 5, 7 and 10, so the last operation is always tried.
    std::vector<uint64_t> out;
    if (limit == 0 || count <= limit) {
        for (uint64_t n = 1; n <= count; ++n) out.push_back(n);
        return out;
    }
    for (uint64_t i = 1; i <= limit; ++i) {
        const uint64_t n = count * i / limit;
        if (n != 0 && (out.empty() || out.back() != n)) out.push_back(n);
    }
    return out;
}

} // namespace

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Refused: return "refused";
    case Outcome::Reported: return "reported";
    case Outcome::Drawn: return "drawn";
    case Outcome::Failed: return "FAILED";
    }
    return "?";
}

// An outcome that did not occur has no entry in the map, rather than a zero.
std::map<Outcome, uint64_t> SweepReport::counts() const {
    std::map<Outcome, uint64_t> c;
    for (const SweepPoint& p : points) ++c[p.outcome];
    return c;
}

// The pointers lead into this report's own points, so they hold only while the report lives and
// points is not changed.
std::vector<const SweepPoint*> SweepReport::failed() const {
    std::vector<const SweepPoint*> out;
    for (const SweepPoint& p : points)
        if (p.outcome == Outcome::Failed) out.push_back(&p);
    return out;
}

SweepReport sweepScenario(const bench::Scenario& scenario, const SweepOptions& options) {
    SweepReport report;
    report.scenario = scenario.file;
    const machine::MachineConfig config = bench::configFor(scenario.machine, {});
    auto add = [&](SweepPoint p) {
        report.points.push_back(std::move(p));
        // The result says whether to go on; without an onPoint callback the sweep never stops
        // early.
        return !options.onPoint || options.onPoint(report.points.back());
    };
    // One run on a machine of its own with `arm` applied before boot; `injected` reads back
    // whether the failure was reached.
    auto runWith = [&](const Arm& arm, const Injected& injected, bool* reached) {
        machine::Machine m(config);
        // An injected failure can leave the driver waiting for a status that never changes; the
        // limit ends such a wait.
        m.chip().setPollLimit(2'000'000);
        if (arm) arm(m);
        bench::RunResult run = bench::runScenarioOn(m, scenario, quiet());
        // The injector lives in the machine, so it has to be read before m is destroyed on return.
        if (reached != nullptr) *reached = injected(m) != 0;
        return run;
    };

    // The clean run: what the workload asks of each engine service and of the miniport, and how
    // much of that the boot asked.
    std::map<std::string, uint64_t> asked, askedAtBoot;
    std::map<DWORD, uint64_t> requests, requestsAtBoot;
    {
        machine::Machine m(config);
        bool booted = false;
        m.addListener([&](machine::DeviceEvent e, machine::Device&) {
            // Only the first enable marks the end of the boot. A later one would overwrite the
            // engine counts and add the earlier requests a second time.
            if (e != machine::DeviceEvent::SurfaceEnabled || booted) return;
            booted = true;
            for (const Service& s : engineServices()) askedAtBoot[s.name] = s.injector(m).asked();
            for (const miniport::Miniport::Request& r : m.miniport().requests())
                ++requestsAtBoot[r.code];
        });
        const bench::RunResult clean = bench::runScenarioOn(m, scenario, quiet());
        for (const Service& s : engineServices()) asked[s.name] = s.injector(m).asked();
        for (const miniport::Miniport::Request& r : m.miniport().requests()) ++requests[r.code];
        if (!add(classify(clean, false, "none", 0, false))) return report;
    }
    // A bounded sweep leaves the boot's points to the enable path's own sweep.
    auto points = [&](uint64_t count, uint64_t atBoot) {
        // With perService 0 the boot's operations are swept too. Otherwise the spread covers what
        // follows them: count 50, 20 of them at boot and perService 3 give 10, 20, 30 from
        // pointsFor, shifted to 30, 40, 50.
        if (options.perService == 0) return pointsFor(count, 0);
        std::vector<uint64_t> out;
        // The min keeps the unsigned subtraction from wrapping below zero.
        for (uint64_t n : pointsFor(count - std::min(count, atBoot), options.perService))
            out.push_back(atBoot + n);
        return out;
    };

    // Every point to try: an engine service or a miniport request, and which of its operations.
    struct Candidate {
        // A null service marks a miniport request, chosen by code; otherwise code is unused. nth
        // counts from 1.
        const Service* service = nullptr;
        DWORD code = 0;
        uint64_t nth = 0;
    };
    // Candidates keep pointers into this vector, so it must outlive them and must not be resized.
    const std::vector<Service> services = engineServices();
    std::vector<Candidate> candidates;
    for (const Service& s : services)
        for (uint64_t n : points(asked[s.name], askedAtBoot[s.name])) candidates.push_back({&s, 0, n});
    for (const auto& [code, count] : requests)
        for (uint64_t n : points(count, requestsAtBoot[code])) candidates.push_back({nullptr, code, n});
    if (options.maxPoints != 0 && candidates.size() > options.maxPoints) {
        std::vector<Candidate> kept;
        for (uint64_t i = 0; i < options.maxPoints; ++i)
            kept.push_back(candidates[(candidates.size() - 1) * i / (options.maxPoints - 1)]);
        candidates = std::move(kept);
    }

    for (const Candidate& c : candidates) {
        bool reached = false;
        if (c.service != nullptr) {
            const Service& s = *c.service;
            const uint64_t n = c.nth;
            const bench::RunResult run =
                runWith([&](machine::Machine& m) { s.injector(m).failNth(n); },
                        [&](machine::Machine& m) { return s.injector(m).injected(); }, &reached);
            // If the armed operation never came, nothing was tested and the point is left out of
            // the report.
            if (reached && !add(classify(run, true, s.name, n, false))) return report;
        } else {
            char name[40];
            std::snprintf(name, sizeof name, "request 0x%X", unsigned(c.code));
            const bench::RunResult run = runWith(
                [&](machine::Machine& m) { m.miniport().failNth(c.code, c.nth); },
                [](machine::Machine& m) { return m.miniport().injectedFailures(); }, &reached);
            if (reached && !add(classify(run, true, name, c.nth, releaseRequest(c.code))))
                return report;
        }
    }
    return report;
}

} // namespace hlv::fuzz
