// The scenario parser and runner on arbitrary files: any text goes to the parser; a file it
// takes runs on a notebook of its own and is checked against the reference.
#include "fuzz/scenario_run.h"
#include "fuzz/targets.h"

namespace hlv::fuzz {
namespace {

class ScenarioTarget final : public Target {
  public:
    const char* name() const override { return "scenario"; }
    Result run(std::span<const uint8_t> input) override {
        Result r;
        const std::string text(input.begin(), input.end());
        if (std::optional<bench::Scenario> s = parseBounded(text, "input.hlv", r))
            runChecked(*s, nullptr, r);
        return r;
    }
};

} // namespace

std::unique_ptr<Target> makeScenarioTarget() {
    return std::make_unique<ScenarioTarget>();
}

} // namespace hlv::fuzz
