/*
 * Turns scenario text into a bounded scenario, then runs one and sorts what came of it into
 * findings and a list of calls. The text is screened as plain characters, parsed, and held to
 * limits on steps, memory and busy reads, so costly input is dropped before anything runs. Refused
 * text yields no scenario and no finding, while an unexpected exception from the parser or the
 * runner is a finding.
 */
#include "fuzz/scenario_run.h"

#include <cctype>
#include <filesystem>
#include <stdexcept>

namespace hlv::fuzz {
namespace {

constexpr size_t kMaxText = 8192;
constexpr unsigned kMaxRepeat = 20;

// The parser walks every iteration of every loop: refuse large counts before it does that work.
bool loopsBounded(const std::string& text) {
    // The word is counted wherever it stands, even inside a longer one. At most three loops of 20
    // pass, so nesting them gives no more than 20 * 20 * 20 = 8000 rounds.
    size_t at = 0, loops = 0;
    while ((at = text.find("repeat", at)) != std::string::npos) {
        at += 6;
        if (++loops > 3) return false;
        size_t p = at;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        size_t q = p;
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) ++q;
        // The two-digit cap is tested before std::stoul, which therefore never gets a number too
        // big for it. 20 passes; 21, 100 and a missing number are refused.
        if (q == p || q - p > 2 || std::stoul(text.substr(p, q - p)) > kMaxRepeat) return false;
    }
    return true;
}

} // namespace

std::optional<bench::Scenario> parseBounded(const std::string& text, const std::string& file,
                                            Result& result, std::string* refusal,
                                            size_t maxSteps) {
    // The text allowance grows in whole steps of 400: a maxSteps of 399 allows 8192 characters,
    // 400 allows 16384.
    if (text.size() > kMaxText * (maxSteps / 400 + 1) || !loopsBounded(text)) {
        if (refusal != nullptr) *refusal = "too long";
        return std::nullopt;
    }
    try {
        bench::Scenario s = bench::parseScenario(text, file);
        if (s.stepCount > maxSteps) {
            if (refusal != nullptr) *refusal = "too many steps";
            return std::nullopt;
        }
        // Shots write files: not what a fuzzer should spend its time on.
        s.leaveOut([](const bench::Step& step) {
            return std::holds_alternative<bench::ShotCmd>(step.command);
        });
        if (s.machine.memoryMB && *s.machine.memoryMB > 16) return std::nullopt;
        if (s.machine.busyReads && *s.machine.busyReads > 64) return std::nullopt;
        return s;
    } catch (const bench::ScenarioError& e) {
        // Bad text is an expected outcome, so the reason goes to the caller and no finding is
        // made; other exceptions fall to the handler below.
        if (refusal != nullptr) *refusal = e.what();
        return std::nullopt;
    } catch (const std::exception& e) {
        result.findings.push_back({"parser", std::string("exception: ") + e.what()});
        return std::nullopt;
    }
}

void runChecked(const bench::Scenario& scenario, Notebook* notebook, Result& result) {
    bench::RunOptions o;
    o.log = nullptr;
    o.progress = false;
    o.out = std::filesystem::temp_directory_path() / "hlv-fuzz-shots";
    o.prepare = [](machine::Machine& m) { m.chip().setPollLimit(200'000); };
    o.digests = false;
    bool pokes = false;
    // The steps are listed before the run, so the report has them even when the runner throws.
    scenario.forEachStep([&](const bench::Step& s) {
        result.calls.push_back(std::to_string(s.line) + ": " + s.text);
        pokes |= std::holds_alternative<bench::PokeCmd>(s.command);
        return true;
    });
    bench::RunResult run;
    try {
        run = notebook != nullptr ? bench::runScenarioOn(notebook->machine(), scenario, o)
                                  : bench::runScenario(scenario, o);
    } catch (const std::exception& e) {
        result.findings.push_back({"runner", std::string("exception: ") + e.what()});
        return;
    }
    // A single poke anywhere drops the picture differences of the whole run, while request, leak
    // and fault findings still count.
    if (!pokes)
        for (const bench::CheckFailure& f : run.failures)
            result.findings.push_back(
                {"wrong picture", (f.line != 0 ? "line " + std::to_string(f.line) : "final check") +
                                      ": " + f.surface + " differs in " + std::to_string(f.pixels) +
                                      " pixels, first at " + f.first.text()});
    // A request the driver answered otherwise than the renderer is a finding; a refusal the run
    // reports (a mode, a switch or a palette the driver turned down) is an outcome.
    // So is a DirectDraw blit that left video memory otherwise than the runtime's reference.
    for (const std::string& f : run.requestFailures)
        if (f.find(", the reference ") != std::string::npos ||
            f.find("differs from the reference") != std::string::npos)
            result.findings.push_back({"request", f});
    if (run.teardown.leakCount() != 0) result.findings.push_back({"leak", run.teardown.text()});
    for (const std::string& f : run.teardown.modelFaults)
        result.findings.push_back({"model fault", f});
    for (const gre::Fault& f : run.teardown.engine.faults)
        result.findings.push_back({"engine fault", std::string(gre::faultKindName(f.kind)) + " in " +
                                                       f.service + ": " + f.detail});
    // An early stop is only noted among the calls, so it does not make the result fail by itself.
    if (!run.error.empty()) result.calls.push_back("stopped: " + run.error);
}

} // namespace hlv::fuzz
