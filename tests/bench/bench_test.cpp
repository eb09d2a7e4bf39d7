// The bench as a user runs it: every example scenario passes on its chip, the demo matches the
// renderer with and without acceleration, mistakes in a file name their line, and a difference
// between driver and reference is reported with its pixel and the step that caused it.
#include "tools/hlvbench/cli.h"
#include "tests/bench/fixture.h"
#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace hlv::bench {
namespace {

namespace fs = std::filesystem;

// Runs scenario text through parseScenario and runScenario inside the test process and compares
// the returned RunResult with known values. The command-line test instead writes scenario files
// and calls runCommandLine, reading back what it prints and its exit status. Every test gets its
// own temporary directory from the fixture, which exists from SetUp to TearDown and is where
// quiet() sends a run's output. The example files are read from the source tree, so HLV_SOURCE_DIR
// must be defined by the build.
fs::path sourceDir() {
    return fs::path(HLV_SOURCE_DIR);
}

using test::readFile;

class Bench : public test::BenchFixture {};

// Every file under examples/ passes its checks, and together they cover every chip family the
// driver accepts.
TEST_F(Bench, EveryExampleRunsCleanAndTheChipFamiliesAreCovered) {
    // A set, so several examples on one family count once.
    std::set<std::string> families;
    size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(sourceDir() / "examples")) {
        if (entry.path().extension() != ".hlv") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const Scenario scenario =
            parseScenario(readFile(entry.path()), entry.path().filename().string());
        const RunResult r = runScenario(scenario, quiet());
        EXPECT_TRUE(r.passed()) << reportText(r);
        EXPECT_EQ(r.differingPixels, 0u);
        EXPECT_EQ(r.teardown.leakedBlocks(), 0u);
        EXPECT_GT(r.requests, 0u);
        EXPECT_GT(r.checks, 1u); // the file's own checks besides the final one
        EXPECT_FALSE(r.pictures.empty());
        // With no overrides, configFor gives the chip that the file itself asks for.
        families.insert(machine::chipModelName(configFor(scenario.machine, {}).chipIndex));
    }
    // Guards against a directory with too few examples, since the loop would check nothing if it
    // were empty. It is a lower bound, so adding examples does not break it.
    EXPECT_GE(files, 7u);
    for (const char* family :
         {"CHIP_B", "CHIP_C", "CHIP_D", "CHIP_E", "CHIP_F", "CHIP_G", "unrecognised"})
        EXPECT_TRUE(families.count(family)) << "no example runs on " << family;
}

TEST_F(Bench, TheDemoIsTheDesktopExampleThenTheOverlayThenTheVideoPort) {
    EXPECT_EQ(std::string(kDesktopScenario),
              readFile(sourceDir() / "examples" / "desktop.hlv") + "\n" +
                  readFile(sourceDir() / "examples" / "overlay_demo.hlv") + "\n" +
                  readFile(sourceDir() / "examples" / "videoport_demo.hlv"));
}

// On a chip or mode without the overlay's format or without a video port, the demo says which
// steps it left out and passes; where everything is offered nothing is left out.
TEST_F(Bench, TheDemoLeavesOutWhatTheChipDoesNotOffer) {
    const Scenario demo = parseScenario(kDesktopScenario, "desktop.hlv");
    const struct {
        unsigned chip, revision;
        bool overlayLeftOut, videoPortLeftOut;
    } rows[] = {
        {2, 0, true, false},    // CHIP_B at 1024 wide: no YUY2 overlay (so no capture either)
        {0x20, 0, false, true}, // an unrecognised chip: no video port
        {6, 17, false, false},  // CHIP_D: everything
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.chip);
        RunOptions o = quiet();
        o.overrides.chip = row.chip;
        o.overrides.revision = row.revision;
        const RunResult r = runScenario(demo, o);
        EXPECT_TRUE(r.passed()) << reportText(r);
        const auto said = [&](const std::string& what) {
            for (const std::string& w : r.warnings)
                if (w.find(what) != std::string::npos) return true;
            return false;
        };
        EXPECT_EQ(said("overlay `video` is not offered"), row.overlayLeftOut);
        EXPECT_EQ(said("offers no video port on this chip"), row.videoPortLeftOut);
        EXPECT_EQ(said("skipped: not offered here"), row.overlayLeftOut || row.videoPortLeftOut);
        EXPECT_EQ(said("overlay `capture` is not offered"), row.overlayLeftOut);
    }
}

// The demo drawn by the renderer alone gives the same screen, with no driver drawing at all;
// through the driver most of it takes the 2D engine.
TEST_F(Bench, WithoutAccelerationTheDesktopComesOutTheSame) {
    // Parsed once and run twice, so both runs get exactly the same steps.
    const Scenario desktop = parseScenario(kDesktopScenario, "desktop.hlv");
    const RunResult accelerated = runScenario(desktop, quiet());
    RunOptions plain = quiet();
    plain.accelerated = false;
    const RunResult renderer = runScenario(desktop, plain);

    ASSERT_TRUE(accelerated.passed()) << reportText(accelerated);
    ASSERT_TRUE(renderer.passed()) << reportText(renderer);
    EXPECT_EQ(accelerated.screenHash, renderer.screenHash);
    // Two hashes that were both left at zero would also compare equal, so equality alone is not
    // enough.
    EXPECT_NE(accelerated.screenHash, 0u);

    // Integer division: with 100 requests the bound is 33, so at least 34 must be accelerated.
    EXPECT_GT(accelerated.accelerated, accelerated.requests / 3);
    EXPECT_GT(accelerated.engineCommands, 0u);
    EXPECT_TRUE(renderer.drawingCalls.empty());
    EXPECT_EQ(renderer.engineCommands, 0u);
    EXPECT_EQ(renderer.rendererDirect, renderer.requests);
    EXPECT_EQ(renderer.requests, accelerated.requests);
}

// A pixel changed behind the reference's back stands for a driver that draws wrong: the check
// finds it, names the pixel, and the replay names the step.
TEST_F(Bench, AFailedCheckNamesThePixelAndTheStepThatCausedIt) {
    const std::string text = "mode 800x600x16\n"
                             "fill screen 0,0,800,600 navy\n"
                             "compatible b 64x64\n"
                             "fill b 0,0,64,64 red\n"
                             "check\n"
                             "poke b 5,6 white\n" // line 6
                             "fill screen 10,10,50,50 yellow\n"
                             "check\n" // line 8
                             "copy screen 100,100,164,164 b 0,0\n"
                             "check screen\n";
    const RunResult r = run(text, quiet());
    EXPECT_FALSE(r.passed());
    EXPECT_EQ(r.exitStatus(), 1);
    ASSERT_EQ(r.failures.size(), 1u) << reportText(r);
    const CheckFailure& f = r.failures[0];
    EXPECT_EQ(f.line, 8u);
    EXPECT_EQ(f.surface, "b");
    EXPECT_EQ(f.pixels, 1u);
    EXPECT_EQ(f.first.x, 5);
    EXPECT_EQ(f.first.y, 6);
    EXPECT_EQ(f.first.expected, 0xF800u); // red in 5-6-5
    EXPECT_EQ(f.first.actual, 0xFFFFu);
    EXPECT_EQ(r.culprit, "test.hlv:6: poke b 5,6 white");
    // The check took the difference in: the copy that followed carried it along unnoticed.
    EXPECT_EQ(r.differingPixels, 1u);
    EXPECT_TRUE(r.teardown.clean()) << r.teardown.text();
}

TEST_F(Bench, ADifferenceLeftToTheEndIsFoundByTheFinalCheck) {
    const RunResult r = run("fill screen 0,0,100,100 white\n"
                            "poke screen 99,0 black\n"
                            "fill screen 200,200,300,300 red\n",
                            quiet());
    ASSERT_EQ(r.failures.size(), 1u) << reportText(r);
    EXPECT_EQ(r.failures[0].line, 0u);
    EXPECT_EQ(r.failures[0].first.x, 99);
    EXPECT_EQ(r.culprit, "test.hlv:2: poke screen 99,0 black");
    EXPECT_NE(reportText(r).find("result:   FAIL"), std::string::npos);
}

// Mistakes are found before the machine boots, each with its line.
TEST_F(Bench, MistakesInAFileNameTheirLine) {
    struct Case {
        const char* text;
        unsigned line;
        const char* says;
    };
    const Case cases[] = {
        {"fill screen 0,0,10,10 red\nfrobnicate screen\n", 2, "unknown command `frobnicate`"},
        {"fill screen 0,0,10 red\n", 1, "is not a rectangle"},
        {"fill screen 10,0,0,10 red\n", 1, "is inverted"},
        {"fill window 0,0,10,10 red\n", 1, "no surface named `window`"},
        {"fill screen 0,0,10,10 reddish\n", 1, "no brush or colour named `reddish`"},
        {"font f sans 12\ntext screen f 0,0 \"open\n", 2, "not closed"},
        {"\n\nrepeat 3 i\n  fill screen 0,0,$i,1 red\n", 3, "no `end`"},
        {"repeat 2 i\nend\nfill screen 0,0,$i,1 red\n", 3, "$i is not a loop variable"},
        {"fill screen 0,0,10/(2-2),10 red\n", 1, "is not a number"},
        {"switch away\nfill screen 0,0,10,10 red\nswitch back\n", 2, "switched away"},
        {"switch away\n", 1, "never back"},
        {"blt screen 0,0,10,10 rop srccopy\n", 1, "needs a source"},
        {"bitmap m 8x8 8\nblt screen 0,0,8,8 src m 0,0 mask m 0,0 rop 0xAACC\n", 2,
         "a mask is a 1 bpp bitmap"},
        {"fill screen 0,0,10,10 red\nmachine chip 5\n", 2, "must come before"},
        {"art a 24\nkkw\nkk\nend\n", 1, "art row 2 is 2 wide"},
        {"art a 24\nkq\nend\n", 1, "no colour for `q`"},
        {"bitmap b 8x8 24\nbitmap b 8x8 24\n", 2, "already exists"},
        {"compatible c 8x8\npixels c solid red\n", 2, "bitmaps made by `bitmap` only"},
        {"palette 250 red red red red red red red\n", 1, "outside 0 to 255"},
        {"mode 800x600x32\n", 1, "8, 16 or 24 bits"},
        {"font f sans 12\ntext screen f 0,0 \"x\" opaque box\n", 2, "needs a colour: back"},
        {"bitmap p 8x8 24\nbrush b pattern p\ndelete p\nfill screen 0,0,8,8 b\n", 4,
         "no brush or colour named `b`"},
        {"expect\n", 1, "expect needs what to expect"},
        {"expect colour screen 0,0 red\n", 1, "unknown expectation `colour`"},
        {"expect pixel win 0,0 red\n", 1, "no surface named `win`"},
        {"expect pixel screen 0,0 reddish\n", 1, "`reddish` is not a colour"},
        {"expect rect screen 5,5,5,9 red\n", 1, "the rectangle is empty"},
        {"expect pixel screen 0,0 value -1\n", 1, "a pixel value is 0 to 0xFFFFFFFF"},
        {"expect panel 1,2,3 red\n", 1, "is not a point"},
        {"expect view tv 0,0\n", 1, "not `tv`"},
        {"expect pointer somewhere\n", 1, "hidden or at X,Y, not `somewhere`"},
        {"expect dac 256 red\n", 1, "entry is 0 to 255"},
        {"expect dac 1 1,2\n", 1, "is not R,G,B"},
        {"expect pointer hidden now\n", 1, "unexpected `now`"},
        {"fail\n", 1, "fail needs what fails"},
        {"fail disk\n", 1, "unknown failure `disk`"},
        {"fail request launch\n", 1, "unknown request `launch` (set-mode,"},
        {"fail alloc nth 0\n", 1, "nth must be 1 to 1000000"},
        {"fail bitmap times 2\n", 1, "unknown fail option `times`"},
        {"bitmap b 8x8 12\n", 1, "must be 1, 4, 8, 16, 24 or 32"},
        {"bitmap b 8x8 8 555\n", 1, "unknown bitmap option `555`"},
        {"bitmap b 8x8 24 upside\n", 1, "unknown bitmap option `upside`"},
        {"compatible c 8x8 16 555\n", 1, "unexpected `555`"},
        {"escape\n", 1, "escape needs a sub-function"},
        {"escape 1 with 2\n", 1, "unknown escape option `with`"},
        {"escape 1 out 4 reply 1,2\n", 1, "more words than the output holds"},
        {"escape info 2 in 5\n", 1, "takes only its selector"},
        {"escape 1 answer 0x100000000\n", 1, "is not a 32-bit word"},
        {"gamma sepia\n", 1, "unknown ramp `sepia`"},
        {"gamma power 5\n", 1, "10 to 1000 hundredths"},
        {"offset 1,1 answer 2\n", 1, "the answer is 0 or 1"},
        {"notify later\n", 1, "is not a number for the notification"},
        {"dither d #102030 grey\n", 1, "only `mono` after the colour"},
        {"dither 9d #102030\n", 1, "is not a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseScenario(c.text, "bad.hlv");
            ADD_FAILURE() << "no error";
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("bad.hlv:" + std::to_string(c.line) + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

TEST_F(Bench, LoopsUnrollWithTheirValuesFilledIn) {
    const Scenario s = parseScenario("repeat 2 i\n"
                                     "  repeat 3 j\n"
                                     "    fill screen $i*10,$j,$(i*10+j+1),$j+1 #102030\n"
                                     "  end\n"
                                     "end\n",
                                     "loops.hlv");
    const std::vector<Step> steps = s.unrolled();
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(s.stepCount, 6u);
    EXPECT_EQ(s.drawingSteps, 6u);
    EXPECT_EQ(steps[4].text, "fill screen 1*10,1,12,1+1 #102030");
    EXPECT_EQ(steps[4].line, 3u);
    const auto& fill = std::get<BltCmd>(steps[4].command);
    EXPECT_EQ(fill.rect.left, 10);
    EXPECT_EQ(fill.rect.right, 12);
    EXPECT_EQ(fill.brush->def.a, 0x302010u); // red in the low byte
}

// Loops are played, not kept unrolled: what a run reports of a step inside a loop is the line as
// that iteration ran it, and a mistake that only one iteration makes is still found before boot.
TEST_F(Bench, LoopStepsRunAndReportWithTheirValues) {
    const RunResult r = run("repeat 3 i\n"
                            "  fill screen $i,0,$(i+1),1 red\n"
                            "  expect pixel screen $i,0 blue\n"
                            "end\n"
                            "repeat 2 k\n"
                            "  poke screen $(k+5),1 blue\n"
                            "end\n"
                            "check\n",
                            quiet());
    EXPECT_TRUE(r.booted);
    EXPECT_EQ(r.steps, 9u);
    ASSERT_EQ(r.expectFailures.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(r.expectFailures[i].line, 3u);
        EXPECT_EQ(r.expectFailures[i].step, "expect pixel screen " + std::to_string(i) + ",0 blue");
    }
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.culprit, "test.hlv:6: poke screen 5,1 blue");

    struct Case {
        const char* text;
        unsigned line;
        const char* says;
    } cases[] = {
        // Only the third iteration names a bitmap that is not there.
        {"bitmap b0 8x8 16\nbitmap b1 8x8 16\nrepeat 3 i\n  fill b$i 0,0,1,1 red\nend\n", 4, "b2"},
        {"repeat 2 i\n  fill screen 0,0,1,1 red\n  fill screen 0,0,1,1 nocolour\nend\n", 3,
         "nocolour"},
        {"repeat 2 i\n  repeat 2 j\n    fill screen 0,0,$k,1 red\n  end\nend\n", 3, "$k"},
        {"repeat 4 i\n  delete b$i\n  bitmap b$(i+1) 8x8 16\nend\n", 2, "b0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseScenario(c.text, "loop.hlv");
            ADD_FAILURE() << "no error";
        } catch (const ScenarioError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("loop.hlv:" + std::to_string(c.line) + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
}

// The machine line names the first eight mode changes and the last, and counts the ones between,
// so a long run of changes does not make it grow.
TEST_F(Bench, TheMachineLineCountsALongRunOfModeChanges) {
    const std::string pair = ", then 800x600 at 8 bpp, then 640x480 at 16 bpp";
    const std::string boot = "1024x768 at 16 bpp, 60 Hz";
    struct Case {
        unsigned pairs;
        const char* more;  // a mode change between the pairs and the last
        std::string after; // the machine line after the boot mode
    } cases[] = {
        {4, "", pair + pair + pair + pair + ", then 800x600 at 16 bpp"},
        {4, "mode 640x480x8\n",
         pair + pair + pair + pair + ", 1 more mode change, then 800x600 at 16 bpp"},
        {9, "", pair + pair + pair + pair + ", 10 more mode changes, then 800x600 at 16 bpp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        const RunResult r =
            run("fill screen 0,0,8,8 red\nrepeat " + std::to_string(c.pairs) +
                    " i\n  mode 800x600x8\n  mode 640x480x16\nend\n" + c.more + "mode 800x600x16\n",
                quiet());
        EXPECT_TRUE(r.passed()) << reportText(r);
        const size_t at = r.machineText.find(boot);
        ASSERT_NE(at, std::string::npos) << r.machineText;
        EXPECT_EQ(r.machineText.substr(at + boot.size()), c.after);
    }
}

// The command line's chip and mode win over the file's; a bad file is exit status 2 with its
// line named.
TEST_F(Bench, TheCommandLineOverridesTheFileAndReportsBadFiles) {
    const fs::path good = out_ / "good.hlv";
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the command line reads it.
    std::ofstream(good) << "machine chip 6 revision 17\nmode 1024x768x16\n"
                           "fill screen 0,0,64,64 red\ncheck\n";
    const fs::path bad = out_ / "bad.hlv";
    std::ofstream(bad) << "fill screen 0,0,64,64 red\nfill screen 0,0,64 red\n";

    // Appends standard output and then error output to the caller's string, so the caller must
    // clear it between calls.
    auto capture = [&](const std::vector<std::string>& args, std::string& output) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = runCommandLine(args, out, err);
        for (std::FILE* f : {out, err}) {
            // The stream stands at its end after being written, and C requires a reposition
            // between writing and reading.
            std::rewind(f);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                output.append(buffer, n);
            std::fclose(f);
        }
        return status;
    };

    std::string text;
    EXPECT_EQ(capture({"run", good.string(), "--chip", "7", "--mode", "640x480x8", "--out",
                       out_.string(), "--quiet"},
                      text),
              0)
        << text;
    // Chip 7 comes from the option in place of the file's 6, while revision 17 has no option here
    // and so stays the file's.
    EXPECT_NE(text.find("CHIP_E (chip index 7) revision 17"), std::string::npos) << text;
    EXPECT_NE(text.find("640x480 at 8 bpp"), std::string::npos) << text;

    text.clear();
    EXPECT_EQ(capture({"run", bad.string()}, text), 2);
    EXPECT_NE(text.find(bad.string() + ":2: "), std::string::npos) << text;

    text.clear();
    // The file is the good one, so the status 2 can come only from the option.
    EXPECT_EQ(capture({"run", good.string(), "--memory", "100"}, text), 2);
    EXPECT_NE(text.find("bad option --memory 100"), std::string::npos) << text;
}

// A refused chip comes back as a result with an error text, not as an exception. The status is 1
// and not 2 because the scenario itself is well formed, and the teardown report must be clean even
// though nothing was drawn.
TEST_F(Bench, AChipTheDriverRefusesIsReportedAsAFailedBoot) {
    const RunResult r = run("machine chip 1\nfill screen 0,0,10,10 red\n", quiet());
    EXPECT_FALSE(r.booted);
    EXPECT_EQ(r.exitStatus(), 1);
    EXPECT_NE(r.error.find("did not boot"), std::string::npos) << r.error;
    EXPECT_TRUE(r.teardown.clean()) << r.teardown.text();
}

} // namespace
} // namespace hlv::bench
