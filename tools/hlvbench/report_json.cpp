// The run's report as JSON, for CI and scripts. The schema is in docs/scenario.md; keep the two
// together.
#include "tools/hlvbench/runner.h"

#include "host/platform/clock.h"

#include <cstdio>

namespace hlv::bench {

namespace {

// A streaming JSON writer that appends to one string. first_ says whether the next element goes
// without a comma, and that flag is its whole knowledge of nesting: callers must pair open and
// close with matching brackets themselves.
class Json {
  public:
    // Moves the text out, so it is meant as the last call on the writer.
    std::string take() { return std::move(out_); }

    // The comma comes before the bracket because a container is itself an element of its parent;
    // resetting first_ afterwards belongs to its own contents.
    Json& open(char bracket) {
        comma();
        out_ += bracket;
        first_ = true;
        return *this;
    }
    // Clearing first_ makes a following sibling get its comma even when the closed container was
    // empty.
    Json& close(char bracket) {
        out_ += bracket;
        first_ = false;
        return *this;
    }
    Json& key(const std::string& name) {
        comma();
        string(name);
        out_ += ':';
        first_ = true; // the value follows without a comma
        return *this;
    }
    Json& value(const std::string& text) {
        comma();
        string(text);
        return *this;
    }
    // Without this overload a const char* such as endedName's result would convert to bool, and
    // the report would say true instead of the text.
    Json& value(const char* text) { return value(std::string(text)); }
    Json& value(uint64_t n) {
        comma();
        out_ += std::to_string(n);
        return *this;
    }
    Json& value(int n) {
        comma();
        out_ += std::to_string(n);
        return *this;
    }
    Json& value(double d) {
        comma();
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", d);
        out_ += text;
        return *this;
    }
    Json& value(bool b) {
        comma();
        out_ += b ? "true" : "false";
        return *this;
    }
    // The type of v picks the value overload. A plain unsigned would match several of them equally
    // well and not compile, which is why line numbers are cast to uint64_t below.
    template <typename T> Json& field(const std::string& name, const T& v) {
        key(name);
        return value(v);
    }
    Json& strings(const std::string& name, const std::vector<std::string>& list) {
        key(name).open('[');
        for (const std::string& s : list)
            value(s);
        return close(']');
    }
    Json& paths(const std::string& name, const std::vector<std::filesystem::path>& list) {
        key(name).open('[');
        for (const std::filesystem::path& p : list)
            value(p.string());
        return close(']');
    }
    // The map is sorted by key, so two equal runs list their counts in the same order.
    Json& counts(const std::string& name, const std::map<std::string, uint64_t>& map) {
        key(name).open('{');
        for (const auto& [k, n] : map)
            field(k, n);
        return close('}');
    }

  private:
    void comma() {
        if (!first_) out_ += ',';
        first_ = false;
    }
    void string(const std::string& text) {
        out_ += '"';
        for (const unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += char(c);
            } else if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out_ += esc;
            } else {
                out_ += char(c);
            }
        }
        out_ += '"';
    }

    std::string out_;
    bool first_ = true;
};

} // namespace

// Writes the whole result as one object followed by a newline. Sections are opened and closed by
// hand in this order, so a new field has to go between the key and the close of the section it
// belongs to.
std::string reportJson(const RunResult& r) {
    Json j;
    j.open('{');
    j.field("scenario", r.file);
    j.field("machine", r.machineText);
    j.field("booted", r.booted);
    j.field("accelerated", r.withAcceleration);
    j.field("passed", r.passed());
    j.field("exitStatus", r.exitStatus());
    j.field("steps", r.steps);
    j.field("requests", r.requests);
    j.field("clippedAway", r.clippedAway);

    j.key("drawing").open('{');
    // Two levels deep: the driver entry is the outer key, and the way each call was carried out is
    // the inner key with its count.
    for (const auto& [entry, ways] : r.drawingCalls)
        j.counts(entry, ways);
    j.close('}');
    j.key("paths").open('{');
    j.field("accelerated", r.accelerated).field("processor", r.processor);
    j.field("handedToRenderer", r.handedToRenderer).field("nothingDrawn", r.nothingDrawn);
    j.field("rendererDirect", r.rendererDirect);
    j.close('}');
    j.counts("calls", r.entryCalls);
    j.key("engine").open('{');
    j.field("commands", r.engineCommands).field("rejected", r.engineRejected);
    j.field("pointerDraws", r.enginePointerDraws);
    j.close('}');
    j.key("ddraw").open('{');
    j.field("steps", r.ddSteps).field("driverBlits", r.ddDriverBlits);
    j.field("declinedBlits", r.ddDeclinedBlits).field("runtimeBlits", r.ddEmulatedBlits);
    j.field("flips", r.ddFlips);
    j.close('}');

    j.key("checks").open('{');
    j.field("count", r.checks).field("differingPixels", r.differingPixels);
    j.key("failures").open('[');
    for (const CheckFailure& f : r.failures) {
        j.open('{');
        j.field("line", uint64_t(f.line)).field("surface", f.surface).field("pixels", f.pixels);
        j.field("x", int(f.first.x)).field("y", int(f.first.y));
        j.field("expected", uint64_t(f.first.expected)).field("actual", uint64_t(f.first.actual));
        j.paths("pictures", f.pictures);
        j.close('}');
    }
    j.close(']');
    j.field("culprit", r.culprit);
    j.close('}');

    j.key("expectations").open('{');
    j.field("count", r.expectations);
    j.key("failures").open('[');
    for (const ExpectFailure& f : r.expectFailures) {
        j.open('{');
        j.field("line", uint64_t(f.line)).field("step", f.step);
        j.field("expected", f.expected).field("actual", f.actual);
        j.paths("pictures", f.pictures);
        j.close('}');
    }
    j.close(']');
    j.close('}');

    j.strings("requestFailures", r.requestFailures);
    j.strings("answers", r.answers);

    j.key("injected").open('{');
    j.field("total", r.injectedTotal);
    j.key("armed").open('[');
    for (const InjectionArm& a : r.armed) {
        j.open('{');
        j.field("line", uint64_t(a.line)).field("what", a.what).field("fired", a.fired);
        j.close('}');
    }
    j.close(']');
    j.key("failures").open('[');
    for (const InjectedFailure& f : r.injected) {
        j.open('{');
        j.field("line", uint64_t(f.line)).field("step", f.step).field("what", f.what);
        j.field("count", f.count).field("ended", endedName(f.ended)).field("detail", f.detail);
        j.close('}');
    }
    j.close(']');
    j.close('}');

    j.key("leaks").open('{');
    j.field("poolBlocks", r.teardown.leakedBlocks());
    j.field("poolBytes", uint64_t(r.teardown.engine.leakedBytes));
    j.field("total", r.teardown.leakCount());
    j.field("faults", uint64_t(r.teardown.modelFaults.size() + r.teardown.engine.faults.size()));
    j.field("clean", r.teardown.clean());
    // The text is left empty for a clean teardown, so a script can print it without testing
    // `clean` first.
    j.field("text", r.teardown.clean() ? std::string() : r.teardown.text());
    j.close('}');

    j.paths("pictures", r.pictures);
    j.strings("notes", r.warnings);
    j.field("error", r.error);
    j.key("time").open('{');
    j.field("seconds", r.seconds);
    // Ticks of the simulated clock over its frequency give simulated seconds, unlike `seconds`,
    // which is real time.
    j.field("busSeconds", double(r.busTicks) / double(platform::Clock::kFrequency));
    j.close('}');
    j.close('}');
    return j.take() + "\n";
}

} // namespace hlv::bench
