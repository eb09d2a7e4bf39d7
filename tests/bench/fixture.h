// The bench's tests: a scratch folder for each test's pictures, and quiet runs of scenario text.
#pragma once

#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace hlv::bench::test {

// Bytes come back unchanged because the stream is binary. A file that cannot be opened gives an
// empty string, not an error.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class BenchFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id beside the suite and test names keeps test processes running at the same
        // time out of each other's folders.
        out_ = std::filesystem::temp_directory_path() /
               ("hlvbench-" + std::string(t->test_suite_name()) + "-" +
                std::to_string(::getpid()) + "-" + t->name());
        std::filesystem::create_directories(out_);
    }
    void TearDown() override { std::filesystem::remove_all(out_); }

    RunOptions quiet() const {
        RunOptions o;
        o.out = out_;
        o.log = nullptr;
        o.progress = false;
        return o;
    }
    // `file` is never opened here. It is the name that messages and picture names carry, so
    // "poke.hlv" leads to "poke-line5-b-diff.png".
    RunResult run(const std::string& text, RunOptions options, const char* file = "test.hlv") {
        return runScenario(parseScenario(text, file), options);
    }

    std::filesystem::path out_;
};

} // namespace hlv::bench::test
