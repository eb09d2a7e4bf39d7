// What the bench says it saw: expectations that fail with their line and both values, pictures
// of a difference, refusals on cue that leave everything as it was, the JSON report against the
// schema its documentation gives, and the modes listing.
#include "host/platform/png.h"
#include "tools/hlvbench/cli.h"
#include "tools/hlvbench/pictures.h"
#include "tests/bench/fixture.h"
#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace hlv::bench {
namespace {

namespace fs = std::filesystem;

using test::readFile;

class Observe : public test::BenchFixture {};

// A desktop at 8 bpp with a set palette entry, a red bitmap and the pointer walked into the
// corner, so that every kind of expectation has something to look at.
const char* const kScene = "mode 1024x768x8\n"
                           "palette 16 #FF8000\n"
                           "fill screen 0,0,1024,768 navy\n"
                           "bitmap b 8x8 24\n"
                           "pixels b solid red\n"
                           "pointer arrow hot 0,0 at 100,100\n"
                           "move 1016,767\n";

// Each expectation, given a wrong value, fails alone with its line and both values; the right
// value passes.
TEST_F(Observe, EachExpectationFailsOnAWrongValueAndPassesOnTheRightOne) {
    struct Case {
        const char* right;
        const char* wrong;
        const char* expected; // in the failure
        const char* actual;
    };
    // The panel shows 800x600 of the 1024x768 desktop. With the pointer at 1016,767 the view sits
    // as far right and down as it goes, at 1024-800=224 and 768-600=168, which puts the pointer at
    // 1016-224=792 and 767-168=599 on the panel. Palette values pass through a 6-bit DAC: #FF8000
    // becomes 63,32,0, and navy's 0x80 becomes 32, which widens back to 0x82, so the panel reads
    // #000082 and not #000080.
    const Case cases[] = {
        {"expect pixel b 3,3 red", "expect pixel b 3,3 lime", "0xFF00 (#00FF00)",
         "0xFF0000 (#FF0000) at (3, 3)"},
        {"expect rect b 0,0,8,8 value 0xFF0000", "expect rect b 0,0,8,9 red", "",
         "the area lies outside"},
        {"expect panel 10,10 #000082", "expect panel 10,10 navy", "#000080", "#000082"},
        {"expect view panel 224,168", "expect view panel 0,0", "(0, 0)", "(224, 168)"},
        {"expect pointer at 792,599", "expect pointer hidden", "hidden", "shown at (792, 599)"},
        {"expect dac 16 63,32,0", "expect dac 16 #FF0000", "entry 16 63,0,0 (6-bit)",
         "63,32,0 (6-bit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrong);
        const RunResult good = run(std::string(kScene) + c.right + "\n", quiet());
        EXPECT_TRUE(good.passed()) << reportText(good);
        EXPECT_EQ(good.expectations, 1u);

        const RunResult bad = run(std::string(kScene) + c.wrong + "\n", quiet());
        EXPECT_EQ(bad.exitStatus(), 1);
        if (std::string(c.expected).empty()) { // a run-time mistake stops the run instead
            // The rectangle of nine rows runs past the 8x8 bitmap. That is reported through
            // `error` and not through expectFailures, so the checks after this branch do not apply
            // to it.
            EXPECT_NE(bad.error.find("test.hlv:8: "), std::string::npos) << bad.error;
            EXPECT_NE(bad.error.find(c.actual), std::string::npos) << bad.error;
            continue;
        }
        ASSERT_EQ(bad.expectFailures.size(), 1u) << reportText(bad);
        const ExpectFailure& f = bad.expectFailures[0];
        EXPECT_EQ(f.line, 8u);
        EXPECT_EQ(f.expected, c.expected);
        // rfind from position 0 is a prefix test: the actual text may go on after the part the
        // case gives, while the expected text above must match in full.
        EXPECT_EQ(f.actual.rfind(c.actual, 0), 0u) << f.actual;
        EXPECT_NE(reportText(bad).find("test.hlv:8: " + std::string(c.wrong) + ": expected "),
                  std::string::npos)
            << reportText(bad);
    }
}

// A poked pixel: the check's pictures show the reference, the real pixels, and exactly that
// pixel marked on the difference picture.
TEST_F(Observe, AFailedCheckWritesThePicturesOfItsDifference) {
    const RunResult r = run("mode 800x600x16\n"
                            "compatible b 64x64\n"
                            "fill b 0,0,64,64 red\n"
                            "poke b 5,6 white\n"
                            "check b\n",
                            quiet(), "poke.hlv");
    // This must stop the test when it fails, because failures[0] is read next. The same goes for
    // the count of pictures, which are taken by index: expected, actual, diff.
    ASSERT_EQ(r.failures.size(), 1u) << reportText(r);
    const std::vector<fs::path>& pictures = r.failures[0].pictures;
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_EQ(pictures[0], out_ / "poke-line5-b-expected.png");
    EXPECT_EQ(pictures[1], out_ / "poke-line5-b-actual.png");
    EXPECT_EQ(pictures[2], out_ / "poke-line5-b-diff.png");
    for (const fs::path& p : pictures)
        EXPECT_NE(reportText(r).find(p.string()), std::string::npos);

    const auto expected = platform::readPng(pictures[0]);
    const auto actual = platform::readPng(pictures[1]);
    const auto diff = platform::readPng(pictures[2]);
    ASSERT_TRUE(expected && actual && diff);
    EXPECT_EQ(expected->at(5, 6), (platform::Rgb{255, 0, 0}));
    EXPECT_EQ(actual->at(5, 6), (platform::Rgb{255, 255, 255}));
    // The neighbour of the poked pixel is still red, so the picture shows the one changed pixel
    // and not a blot around it.
    EXPECT_EQ(actual->at(6, 6), (platform::Rgb{255, 0, 0}));
    // The whole picture is counted, not just the surroundings of the poked pixel, so a stray mark
    // anywhere else fails the test too.
    uint64_t marked = 0, framed = 0;
    for (unsigned y = 0; y < diff->height; ++y)
        for (unsigned x = 0; x < diff->width; ++x) {
            marked += diff->at(x, y) == kDifferenceMark;
            framed += diff->at(x, y) == kFrameMark;
        }
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(diff->at(5, 6), kDifferenceMark);
    // The frame reaches three pixels out from (5, 6), from (2, 3) to (8, 9). Four sides of 7 share
    // their 4 corners, which makes 24 pixels, and (2, 3) is the top left one.
    EXPECT_EQ(framed, 7u * 4 - 4); // the 7x7 frame around it
    EXPECT_EQ(diff->at(2, 3), kFrameMark);
    // The rest is a dimmed red.
    EXPECT_LT(diff->at(30, 30).r, 128);
    // Pixel (30, 30) lies well outside the frame. Red below 128 shows the dimming, and red above
    // green shows that the colour can still be told.
    EXPECT_GT(diff->at(30, 30).r, diff->at(30, 30).g);
}

// The switch away fails to evict a device bitmap: refused, no switch back, and the screen, the
// bitmap and the pointer as they were, nothing leaked. The next switch goes through.
TEST_F(Observe, AFailedEvictionRefusesTheSwitchAndLeavesEverythingAsItWas) {
    const RunResult r = run("fill screen 0,0,1024,768 desktop\n"
                            "compatible sprite 96x48\n"
                            "fill sprite 0,0,96,48 red\n"
                            "copy screen 300,300,396,348 sprite 0,0\n"
                            "pointer arrow at 200,150\n"
                            "fail bitmap\n"
                            "switch away\n" // line 7
                            "switch back\n"
                            "expect pointer at 200,150\n"
                            "expect pixel sprite 85,5 red\n"
                            "check\n"
                            "switch away\n"
                            "switch back\n"
                            "expect pointer at 200,150\n"
                            "check\n",
                            quiet());
    // An injected failure that ends in a refusal does not count against the run, so passed() holds
    // although one switch was turned down.
    EXPECT_TRUE(r.passed()) << reportText(r);
    ASSERT_EQ(r.injected.size(), 1u) << reportText(r);
    const InjectedFailure& f = r.injected[0];
    EXPECT_EQ(f.line, 7u);
    EXPECT_EQ(f.what, "EngCreateBitmap 1");
    EXPECT_EQ(f.ended, InjectedFailure::Ended::Refused);
    EXPECT_NE(f.detail.find("DrvAssertMode(FALSE) failed"), std::string::npos) << f.detail;
    EXPECT_EQ(r.injectedTotal, 1u);
    // A fourth call would mean that the switch back after the refused switch away had reached the
    // driver.
    EXPECT_EQ(r.entryCalls.at("DrvAssertMode"), 3u); // refused away, then away and back
    EXPECT_EQ(r.differingPixels, 0u);
    EXPECT_EQ(r.teardown.leakCount(), 0u);
    EXPECT_TRUE(r.teardown.clean()) << r.teardown.text();
}

// Requests failed on purpose long after the miniport's history has let go of the run's first
// requests are still named, each with its own step only.
TEST_F(Observe, InjectedRequestsAreNamedAfterALongRun) {
    // Three times the length of the history is enough for the first requests to have been pushed
    // out of it well before the first failure fires.
    const std::string n = std::to_string(3 * miniport::Miniport::kRequestHistory);
    // Line 4 is the loop's palette step, line 7 the blue one.
    const std::string text = "mode 800x600x8\nfail request colors nth " + n + "\nrepeat " + n +
                             " i\n  palette 16 red\nend\n"
                             "fail request colors\npalette 16 blue\npalette 16 lime\n";
    const RunResult r = run(text, quiet());
    ASSERT_EQ(r.injected.size(), 2u) << reportText(r);
    for (const auto& [f, line] : {std::pair{&r.injected[0], 4u}, std::pair{&r.injected[1], 7u}}) {
        EXPECT_EQ(f->line, line);
        // The number in `what` is 1 even for the failure armed with the large nth, so it is not
        // the nth value.
        EXPECT_EQ(f->what, "colors 1");
        EXPECT_EQ(f->ended, InjectedFailure::Ended::Refused);
    }
    // The loop makes one DrvSetPalette call a pass, and the blue and lime steps add two. The
    // refused calls are counted as well.
    EXPECT_EQ(r.entryCalls.at("DrvSetPalette"), 3 * miniport::Miniport::kRequestHistory + 2);
    EXPECT_EQ(r.armed.size(), 2u);
}

// Any scenario played with the nth driver allocation failing, for every n that is reached:
// nothing leaks or faults, no request fails but on purpose, and the pixels still match.
TEST_F(Observe, EveryDriverAllocationFailingInTurnIsClean) {
    // The text is parsed once and the same Scenario is played again for each n, so the runs differ
    // only in which allocation fails.
    const Scenario s = parseScenario("font ui sans 12\n"
                                     "compatible a 96x48\n"
                                     "compatible b 200x100\n"
                                     "fill a 0,0,96,48 face\n"
                                     "text a ui 4,30 \"Hello\" color black\n"
                                     "brush h hatch cross navy white\n"
                                     "fill b 0,0,200,100 h\n"
                                     "copy screen 10,10,106,58 a 0,0\n"
                                     "pointer arrow at 50,50\n"
                                     "switch away\n"
                                     "switch back\n"
                                     "mode 800x600x8\n"
                                     "compatible c 64x64\n"
                                     "fill c 0,0,64,64 yellow\n"
                                     "copy screen 0,0,64,64 c 0,0\n"
                                     "check\n",
                                     "alloc.hlv");
    uint64_t reached = 0;
    for (uint64_t n = 1; n <= 64; ++n) {
        SCOPED_TRACE(n);
        RunOptions o = quiet();
        o.failAlloc = n;
        const RunResult r = runScenario(s, o);
        ASSERT_EQ(r.armed.size(), 1u);
        // The first n that does not fire is past the last allocation of the run, so larger ones
        // would only repeat an undisturbed run. The 64 is an upper limit on the search.
        if (!r.armed[0].fired) break;
        ++reached;
        EXPECT_EQ(r.injectedTotal, 1u);
        EXPECT_TRUE(r.passed()) << reportText(r);
        EXPECT_TRUE(r.teardown.clean()) << r.teardown.text();
        ASSERT_EQ(r.injected.size(), 1u);
        EXPECT_NE(reportText(r).find("injected: 1 failure in 1 step"), std::string::npos);
    }
    // Without this the test would pass when no allocation was ever failed, since the loop would
    // leave on its first turn.
    EXPECT_GE(reached, 2u);
}

// Every example played with a seeded share of the driver's allocations failing: whatever the
// scenario's own expectations make of the changed course, nothing leaks or faults, and every
// refusal is one a failure was injected for.
TEST_F(Observe, TheExamplesUnderSeededFailuresLeakNothing) {
    uint64_t injected = 0;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(HLV_SOURCE_DIR) / "examples")) {
        // Other files in the folder are passed over. Each scenario found is played with both
        // seeds.
        if (entry.path().extension() != ".hlv") continue;
        const Scenario s = parseScenario(readFile(entry.path()), entry.path().filename().string());
        for (uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(entry.path().filename().string() + " seed " + std::to_string(seed));
            RunOptions o = quiet();
            // The pair is the seed and the share of allocations that fail, here half of them.
            o.failSeed = std::pair<uint64_t, double>(seed, 0.5);
            const RunResult r = runScenario(s, o);
            injected += r.injectedTotal;
            EXPECT_TRUE(r.teardown.clean()) << r.teardown.text();
            // passed() is not asked for here, since an example's own expectations may rightly fail
            // once allocations do. Only leaks, faults and request failures that nobody injected
            // count.
            EXPECT_TRUE(r.requestFailures.empty()) << reportText(r);
            // A run may stop early, but then the last injected failure has to be the one that
            // stopped it. An error with no injected failure behind it is a real one.
            if (!r.error.empty()) {
                ASSERT_FALSE(r.injected.empty()) << r.error;
                EXPECT_EQ(r.injected.back().ended, InjectedFailure::Ended::Stopped) << r.error;
            }
        }
    }
    // The sum over all examples and both seeds shows that the failures did happen, so the clean
    // teardowns above were put to the test.
    EXPECT_GT(injected, 20u);
}

// A tiny JSON reader and a validator for the subset of JSON Schema the documentation uses.
struct Value {
    using Object = std::map<std::string, Value>;
    using Array = std::vector<Value>;
    // Null comes first, so a fresh Value is null. Arrays and objects sit behind shared_ptr because
    // a Value cannot contain itself directly. Copies of a Value therefore share their children.
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        v;
    // Set for a number written without a point or an exponent: 3 is integral, 3.0 and 3e0 are not.
    // The double alone could not tell them apart.
    bool integral = false;
    // Gives nullptr for a value of another kind, so callers use it both to test and to reach the
    // members. The pointer stays good only as long as some Value still holds the object.
    const Object* object() const {
        const auto* p = std::get_if<std::shared_ptr<Object>>(&v);
        return p ? p->get() : nullptr;
    }
    const Array* array() const {
        const auto* p = std::get_if<std::shared_ptr<Array>>(&v);
        return p ? p->get() : nullptr;
    }
};

// A recursive descent reader: value() looks at the first character after any space and calls
// itself for members and elements, and pos_ moves forward through the text. Malformed text ends in
// an exception, which fails the test that was reading.
class Reader {
  public:
    explicit Reader(const std::string& text) : s_(text) {}
    Value document() {
        Value v = value();
        space();
        // One value has to fill the whole text. Trailing space is fine, but a second value or
        // stray output after the report is not.
        if (pos_ != s_.size()) throw std::runtime_error("text after the value at " + where());
        return v;
    }

  private:
    std::string where() const { return std::to_string(pos_); }
    void space() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
            ++pos_;
    }
    void expect(char c) {
        space();
        if (pos_ >= s_.size() || s_[pos_] != c)
            throw std::runtime_error(std::string("expected ") + c + " at " + where());
        ++pos_;
    }
    std::string string() {
        expect('"');
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            // JSON wants control characters escaped, so a raw one means that the report's writer
            // missed it. The cast matters where char is signed: bytes from 0x80 up would be
            // negative there and be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                throw std::runtime_error("a control character in a string at " + where());
            if (c == '\\') {
                const char e = s_.at(pos_++);
                if (e == 'u') {
                    out += char(std::stoi(s_.substr(pos_, 4), nullptr, 16));
                    pos_ += 4;
                    continue;
                }
                c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
            out += c;
        }
        // The loop stops at the closing quote or at the end of the text. In the second case this
        // call throws, so an unterminated string is not accepted.
        expect('"');
        return out;
    }
    Value value() {
        space();
        if (pos_ >= s_.size()) throw std::runtime_error("unexpected end");
        Value out;
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            auto object = std::make_shared<Value::Object>();
            space();
            if (s_.at(pos_) == '}') {
                ++pos_;
            } else {
                for (;;) {
                    const std::string key = string();
                    expect(':');
                    // emplace leaves an existing key alone and says so. A repeated key is an error
                    // here, where a plain map would hide that the report wrote a member twice.
                    if (!object->emplace(key, value()).second)
                        throw std::runtime_error("key " + key + " twice");
                    space();
                    // After a comma the loop goes back to reading a key, so a trailing comma as in
                    // {"a":1,} fails on the missing quote.
                    if (s_.at(pos_) == ',') {
                        ++pos_;
                        continue;
                    }
                    expect('}');
                    break;
                }
            }
            out.v = object;
        } else if (c == '[') {
            ++pos_;
            auto array = std::make_shared<Value::Array>();
            space();
            if (s_.at(pos_) == ']') {
                ++pos_;
            } else {
                for (;;) {
                    // After a comma another element has to follow. For [1,] value() meets the
                    // bracket, finds no number there and throws.
                    array->push_back(value());
                    space();
                    if (s_.at(pos_) == ',') {
                        ++pos_;
                        continue;
                    }
                    expect(']');
                    break;
                }
            }
            out.v = array;
        } else if (c == '"') {
            out.v = string();
        } else if (s_.compare(pos_, 4, "true") == 0 || s_.compare(pos_, 5, "false") == 0) {
            out.v = s_[pos_] == 't';
            pos_ += s_[pos_] == 't' ? 4 : 5;
        } else if (s_.compare(pos_, 4, "null") == 0) {
            pos_ += 4;
        } else {
            size_t end = pos_;
            // This only gathers characters that can occur in a number, and stod turns them into
            // the value. When there are none, the text is no JSON value at all.
            while (end < s_.size() &&
                   (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '-' ||
                    s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E' || s_[end] == '+'))
                ++end;
            const std::string number = s_.substr(pos_, end - pos_);
            if (number.empty()) throw std::runtime_error("not a value at " + where());
            out.v = std::stod(number);
            out.integral = number.find_first_of(".eE") == std::string::npos;
            pos_ = end;
        }
        return out;
    }

    // A reference and not a copy, so the text must outlive the Reader. A temporary string is fine
    // as long as document() is called in the same expression.
    const std::string& s_;
    size_t pos_ = 0;
};

// Problems of `v` against `schema`, one per line with its path.
void validate(const Value& v, const Value& schema, const std::string& path,
              std::vector<std::string>& problems) {
    // Problems are gathered in the caller's list instead of failing at the first one, so a test
    // can print them all or count them. The path grows on the way down, as in
    // $.checks.failures[0].pictures. A schema that is not an object is a mistake in the
    // documentation and fails the test directly.
    const Value::Object* s = schema.object();
    ASSERT_NE(s, nullptr) << "a schema is an object at " << path;
    if (const auto it = s->find("type"); it != s->end()) {
        const std::string& type = std::get<std::string>(it->second.v);
        // An integral number satisfies both "number" and "integer". A type name outside this list
        // matches nothing, so a schema that uses one is reported and not silently passed.
        const bool ok = type == "object"    ? v.object() != nullptr
                        : type == "array"   ? v.array() != nullptr
                        : type == "string"  ? std::holds_alternative<std::string>(v.v)
                        : type == "boolean" ? std::holds_alternative<bool>(v.v)
                        : type == "number"  ? std::holds_alternative<double>(v.v)
                        : type == "integer" ? std::holds_alternative<double>(v.v) && v.integral
                                            : false;
        if (!ok) {
            problems.push_back(path + ": not " + type);
            // With the wrong kind of value the checks below would only add noise, so one problem
            // is enough.
            return;
        }
    }
    if (const auto it = s->find("enum"); it != s->end()) {
        bool found = false;
        // Comparing the variants compares kind and value, which suits strings, numbers, booleans
        // and null. Arrays and objects would be compared by pointer.
        for (const Value& e : *it->second.array())
            found = found || e.v == v.v;
        if (!found) problems.push_back(path + ": not one of the enum");
    }
    if (const Value::Object* o = v.object()) {
        const Value::Object* properties = nullptr;
        if (const auto it = s->find("properties"); it != s->end()) properties = it->second.object();
        if (const auto it = s->find("required"); it != s->end())
            for (const Value& key : *it->second.array())
                if (!o->count(std::get<std::string>(key.v)))
                    problems.push_back(path + ": no " + std::get<std::string>(key.v));
        // A key listed in properties goes by its own schema. For other keys additionalProperties
        // decides: false makes them a problem, a schema is applied to their values, and true or no
        // entry lets them pass.
        const auto extra = s->find("additionalProperties");
        for (const auto& [key, member] : *o) {
            if (properties != nullptr && properties->count(key)) {
                validate(member, properties->at(key), path + "." + key, problems);
            } else if (extra != s->end()) {
                if (const bool* allowed = std::get_if<bool>(&extra->second.v)) {
                    if (!*allowed) problems.push_back(path + ": unexpected " + key);
                } else {
                    validate(member, extra->second, path + "." + key, problems);
                }
            }
        }
    }
    if (const Value::Array* a = v.array())
        if (const auto it = s->find("items"); it != s->end())
            for (size_t i = 0; i < a->size(); ++i)
                validate((*a)[i], it->second, path + "[" + std::to_string(i) + "]", problems);
}

// The schema as docs/scenario.md gives it: the json block of its JSON report section.
Value documentedSchema() {
    const std::string doc = readFile(fs::path(HLV_SOURCE_DIR) / "docs" / "scenario.md");
    const size_t section = doc.find("## The JSON report");
    const size_t start = doc.find("```json\n", section);
    // The opening fence with its newline is 8 characters long, so the block begins at start + 8
    // and its length is end - start - 8. A fence at 100 means text from 108 on. The npos tests
    // below cover all three searches before substr uses the positions.
    const size_t end = doc.find("\n```", start + 8);
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos)
        throw std::runtime_error("docs/scenario.md has no schema block");
    // The substring lives until the end of this statement, long enough for the Reader's reference,
    // and the Value returned owns its strings.
    return Reader(doc.substr(start + 8, end - start - 8)).document();
}

// The reports of a clean run and of one with every kind of entry filled in (a difference with
// its pictures, a failed expectation, injected failures, a note) are valid against the
// documented schema, and say what the run said.
TEST_F(Observe, TheJsonReportFollowsItsDocumentedSchema) {
    const Value schema = documentedSchema();
    {
        std::vector<std::string> problems;
        Value broken = Reader("{\"scenario\": 3}").document();
        validate(broken, schema, "$", problems);
        EXPECT_GT(problems.size(), 10u); // the validator does look
    }
    const RunResult clean = runScenario(parseScenario(kDesktopScenario, "desktop.hlv"), quiet());
    // The poke gives the failed check, the lime expectation the failed expectation, and the
    // refused switch and the refused mode set the two injected failures. The third armed failure
    // waits for allocation 1000, which this short run never reaches, so it stays unfired.
    const std::string text = "machine chip 6\n"
                             "palette 3 #102030\n"
                             "compatible b 64x64\n"
                             "fill b 0,0,64,64 red\n"
                             "poke b 1,1 white\n"
                             "check b\n"
                             "expect pixel b 2,2 lime\n"
                             "fail bitmap\n"
                             "switch away\n"
                             "switch back\n"
                             "fail request set-mode\n"
                             "mode 800x600x16\n"
                             "fail alloc nth 1000\n"
                             "shot\n";
    const RunResult full = run(text, quiet(), "full.hlv");
    ASSERT_EQ(full.failures.size(), 1u) << reportText(full);
    ASSERT_EQ(full.expectFailures.size(), 1u);
    ASSERT_EQ(full.injected.size(), 2u);
    ASSERT_EQ(full.armed.size(), 3u);
    for (const RunResult* r : {&clean, &full}) {
        SCOPED_TRACE(r->file);
        const std::string json = reportJson(*r);
        // Reading the report back also checks its syntax, since the Reader throws on malformed
        // text or a repeated key.
        const Value report = Reader(json).document();
        std::vector<std::string> problems;
        validate(report, schema, "$", problems);
        std::string all;
        for (const std::string& p : problems)
            all += p + "\n";
        EXPECT_TRUE(problems.empty()) << all << json;
        const Value::Object& o = *report.object();
        // A report can fit the schema and still carry wrong values, so a few members are compared
        // with the RunResult they came from.
        EXPECT_EQ(std::get<bool>(o.at("passed").v), r->passed());
        EXPECT_EQ(std::get<double>(o.at("requests").v), double(r->requests));
        EXPECT_EQ(std::get<double>(o.at("checks").object()->at("differingPixels").v),
                  double(r->differingPixels));
    }
    // The report is kept in a named value because the references below point into it.
    const Value report = Reader(reportJson(full)).document();
    const Value::Object& injected = *report.object()->at("injected").object();
    EXPECT_EQ(std::get<double>(injected.at("total").v), 2.0);
    const Value::Array& failures = *injected.at("failures").array();
    EXPECT_EQ(std::get<std::string>(failures[0].object()->at("ended").v), "refused");
    // Index 2 is the allocation failure, the last of the three armed in the text.
    EXPECT_EQ(std::get<bool>(injected.at("armed").array()->at(2).object()->at("fired").v), false);
    const Value::Object& check =
        *report.object()->at("checks").object()->at("failures").array()->at(0).object();
    EXPECT_EQ(check.at("pictures").array()->size(), 3u);
}

// --json on the command line writes the same report; `modes` lists what DrvGetModes gives as
// mode lines that parse, and a listed mode boots.
TEST_F(Observe, TheCommandLineWritesJsonAndListsModes) {
    const fs::path file = out_ / "one.hlv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command line reads it.
    std::ofstream(file) << "fill screen 0,0,64,64 red\nexpect pixel screen 1,1 red\ncheck\n";
    const fs::path json = out_ / "one.json";
    std::FILE* sink = std::tmpfile();
    EXPECT_EQ(runCommandLine({"run", file.string(), "--json", json.string(), "--out", out_.string(),
                              "--quiet"},
                             sink, sink),
              0);
    std::fclose(sink);
    const Value report = Reader(readFile(json)).document();
    EXPECT_EQ(std::get<double>(report.object()->at("expectations").object()->at("count").v), 1.0);

    // Bad values of the new options are a bad command line.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", file.string(), "--fail-seed", "7"},
          std::vector<std::string>{"run", file.string(), "--fail-seed", "7,1.5"},
          std::vector<std::string>{"run", file.string(), "--fail-alloc", "0"},
          std::vector<std::string>{"run", file.string(), "--json"},
          std::vector<std::string>{"modes", "--memory", "0"}}) {
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(runCommandLine(args, err, err), 2) << args[2];
        std::fclose(err);
    }
    CommandLine parsed;
    ASSERT_TRUE(parseCommandLine({"run", "x.hlv", "--fail-seed", "9,0.25", "--fail-alloc", "3"},
                                 parsed, nullptr));
    ASSERT_TRUE(parsed.options.failSeed);
    EXPECT_EQ(parsed.options.failSeed->first, 9u);
    // 0.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(parsed.options.failSeed->second, 0.25);
    EXPECT_EQ(parsed.options.failAlloc, 3u);

    RunOptions options;
    options.overrides.chip = 5;
    const std::string modes = modesText(options);
    std::istringstream lines(modes);
    std::string line;
    std::vector<Mode> listed;
    while (std::getline(lines, line)) {
        const size_t at = line.find("mode ");
        // Lines without a mode are skipped, and so is the one that starts with "modes:".
        if (at == std::string::npos || line.rfind("modes:", 0) == 0) continue;
        // The mode is the word after the five characters of "mode ", up to the next space or the
        // end of the line. From "mode 800x600x16 ..." that leaves "800x600x16" for parseMode.
        std::string word = line.substr(at + 5);
        word = word.substr(0, word.find(' '));
        const std::optional<Mode> m = parseMode(word);
        ASSERT_TRUE(m) << line;
        listed.push_back(*m);
    }
    ASSERT_FALSE(listed.empty()) << modes;
    EXPECT_NE(modes.find("CHIP_C"), std::string::npos);
    const Mode last = listed.back();
    MachineSettings chosen;
    // The boot uses the chip the list was made for, since the modes were listed with that override
    // in place.
    chosen.chip = 5;
    chosen.mode = last;
    RunOptions boot = quiet();
    boot.overrides = chosen;
    const RunResult r = run("fill screen 0,0,8,8 red\n", boot);
    EXPECT_TRUE(r.passed()) << reportText(r);
    EXPECT_NE(chipsText().find("9   CHIP_G"), std::string::npos);
}

} // namespace
} // namespace hlv::bench
