/*
 * Turns the text of a scenario into checked steps. The text is split into lines, each line into
 * tokens, loop variables are filled in, repeat blocks are unrolled, and every resulting command is
 * validated against the names declared so far before it becomes a Step. The steps are not kept:
 * parsing counts them and stores a shared copy of the text, and forEachStep runs a fresh Parser
 * over that copy, handing each step to a visitor as it is made. Parsing stops at the first error
 * with a ScenarioError that names the file and the line. Mode strings and request names are
 * translated at the end, by functions other code can call too.
 */
#include "tools/hlvbench/scenario.h"

#include "tools/hlvbench/overlay_steps.h"
#include "tools/hlvbench/videoport_steps.h"

#include "host/gre/render_util.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <set>

namespace hlv::bench {

// The message reads FILE:LINE: WHAT, while the bare line is kept in line_ as well, so a caller
// need not pick it out of the text.
ScenarioError::ScenarioError(const std::string& file, unsigned line, const std::string& what)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + what), line_(line) {}

// Parser::add uses this both to count drawing steps and to refuse them while the scenario is
// switched away, so a new command that draws has to be listed here.
bool Step::drawing() const {
    return std::holds_alternative<BltCmd>(command) || std::holds_alternative<PaintCmd>(command) ||
           std::holds_alternative<TextCmd>(command) || std::holds_alternative<LineCmd>(command);
}

namespace {

// The number counts from 1. Zero stays free to mean no line, which Parser::awayLine_ relies on.
struct SourceLine {
    unsigned number = 0;
    std::string text;
};

// The quoted flag outlives the quotes themselves: textCmd insists on it for the string to draw,
// and join uses it to put the quotes back in messages.
struct Token {
    std::string text;
    bool quoted = false;
};

std::vector<SourceLine> splitLines(std::string_view text) {
    std::vector<SourceLine> lines;
    unsigned number = 1;
    size_t start = 0;
    // The test is <= so that an empty text still gives one empty line, and "a\n" gives "a" and
    // then an empty line. The loop ends through the break below, once the piece that reaches the
    // end of the text has been stored.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        // Files with CR LF endings give the same lines as files with LF alone. One CR at the end
        // is dropped; a CR elsewhere stays in the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back({number++, std::move(line)});
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // isspace has undefined behaviour for negative values, which a plain char can hold for bytes
    // above 0x7F. Hence the cast here and at the other character tests in the parser.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

// Integer expressions: decimal or 0x numbers, + - * / % and parentheses.
class Expression {
  public:
    // Holds a view, not a copy, so the text must outlive the object. Blanks are not skipped: "1+2"
    // is an expression, "1 + 2" is not.
    explicit Expression(std::string_view text) : s_(text) {}

    // Recursive descent, loosest binding first: sum calls product, product calls unary, unary
    // calls primary. For "2+3*4", sum reads 2, then asks product for the right side, which returns
    // 12, and the result is 14. An empty result at any level means failure and ends the
    // evaluation; text left over after a complete sum, as in "3)", is a failure too.
    std::optional<int64_t> evaluate() {
        std::optional<int64_t> v = sum();
        if (!v || pos_ != s_.size()) return std::nullopt;
        return v;
    }

  private:
    // Every literal and every result of + - * / % stays within plus or minus 2^40. Adding or
    // subtracting two such values therefore cannot overflow 64 bits, and neither can negating one,
    // so the multiplication alone needs an overflow test.
    static constexpr int64_t kLimit = int64_t{1} << 40;

    static std::optional<int64_t> checked(int64_t v) {
        if (v > kLimit || v < -kLimit) return std::nullopt;
        return v;
    }

    std::optional<int64_t> sum() {
        std::optional<int64_t> v = product();
        // Looping instead of recursing on the right side makes the operators group from the left:
        // "10-3-2" is (10-3)-2 = 5.
        while (v && pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
            const char op = s_[pos_++];
            const std::optional<int64_t> r = product();
            if (!r) return std::nullopt;
            v = checked(op == '+' ? *v + *r : *v - *r);
        }
        return v;
    }

    std::optional<int64_t> product() {
        std::optional<int64_t> v = unary();
        while (v && pos_ < s_.size() && (s_[pos_] == '*' || s_[pos_] == '/' || s_[pos_] == '%')) {
            const char op = s_[pos_++];
            const std::optional<int64_t> r = unary();
            if (!r) return std::nullopt;
            // Zero on the right of / or % makes the expression invalid instead of trapping.
            // Division truncates toward zero as in C++: "-7/2" is -3 and "-7%2" is -1, since the
            // sign is taken in unary before the division.
            if (op != '*' && *r == 0) return std::nullopt;
            // Both sides are within the limit, but their product need not fit 64 bits.
            int64_t product = 0;
            if (op == '*' && __builtin_mul_overflow(*v, *r, &product)) return std::nullopt;
            v = checked(op == '*' ? product : op == '/' ? *v / *r : *v % *r);
        }
        return v;
    }

    // Parentheses and signs nest by recursion: a file may not nest them deeper than this.
    static constexpr unsigned kMaxDepth = 64;

    std::optional<int64_t> unary() {
        if (pos_ < s_.size() && (s_[pos_] == '-' || s_[pos_] == '+')) {
            // depth_ is shared with the parentheses in primary, so signs and parentheses together
            // count toward the one limit. It is not counted back down on this failure, which does
            // no harm because the whole evaluation is given up.
            if (++depth_ > kMaxDepth) return std::nullopt;
            const char op = s_[pos_++];
            // Calls itself and not primary, so signs may be stacked. That matters for pasted
            // values: "$(5*$(0-3))" becomes "5*-3" and gives -15.
            const std::optional<int64_t> v = unary();
            --depth_;
            if (!v) return std::nullopt;
            return op == '-' ? -*v : *v;
        }
        return primary();
    }

    std::optional<int64_t> primary() {
        if (pos_ >= s_.size()) return std::nullopt;
        if (s_[pos_] == '(') {
            if (++depth_ > kMaxDepth) return std::nullopt;
            ++pos_;
            std::optional<int64_t> v = sum();
            --depth_;
            // Requiring the closing parenthesis here is what rejects "(1+2". The position moves
            // past it only after it has been seen.
            if (!v || pos_ >= s_.size() || s_[pos_] != ')') return std::nullopt;
            ++pos_;
            return v;
        }
        int base = 10;
        // from_chars does not accept a 0x prefix in base 16, so it is skipped by hand. A bare "0x"
        // then leaves no digits to read and fails below.
        if (s_.substr(pos_, 2) == "0x" || s_.substr(pos_, 2) == "0X") {
            base = 16;
            pos_ += 2;
        }
        uint64_t value = 0;
        const char* first = s_.data() + pos_;
        const auto [end, ec] = std::from_chars(first, s_.data() + s_.size(), value, base);
        // Three ways to fail: no digit at all, a number too large for 64 bits, and one that fits
        // but lies beyond kLimit. The comparison is done unsigned, before the conversion to
        // int64_t.
        if (ec != std::errc{} || end == first || value > uint64_t(kLimit)) return std::nullopt;
        pos_ += size_t(end - first);
        return int64_t(value);
    }

    std::string_view s_;
    size_t pos_ = 0;
    unsigned depth_ = 0;
};

struct NamedRgb {
    const char* name;
    Rgb rgb;
};
// Red goes into the lowest byte and blue into the third, so orange (255, 165, 0) is 0x00A5FF. The
// #RRGGBB notation has red at the other end, which is why tryColour takes its bytes apart first.
constexpr Rgb rgbOf(unsigned r, unsigned g, unsigned b) {
    return Rgb(r | g << 8 | b << 16);
}
// Names are compared exactly, in lower case. A brush defined with one of these names hides the
// colour wherever brushRef is used, but not where a plain colour is expected.
constexpr NamedRgb kColourNames[] = {
    {"black", rgbOf(0, 0, 0)},           {"white", rgbOf(255, 255, 255)},
    {"silver", rgbOf(192, 192, 192)},    {"gray", rgbOf(128, 128, 128)},
    {"grey", rgbOf(128, 128, 128)},      {"darkgray", rgbOf(64, 64, 64)},
    {"red", rgbOf(255, 0, 0)},           {"maroon", rgbOf(128, 0, 0)},
    {"yellow", rgbOf(255, 255, 0)},      {"olive", rgbOf(128, 128, 0)},
    {"lime", rgbOf(0, 255, 0)},          {"green", rgbOf(0, 128, 0)},
    {"cyan", rgbOf(0, 255, 255)},        {"teal", rgbOf(0, 128, 128)},
    {"blue", rgbOf(0, 0, 255)},          {"navy", rgbOf(0, 0, 128)},
    {"magenta", rgbOf(255, 0, 255)},     {"purple", rgbOf(128, 0, 128)},
    {"orange", rgbOf(255, 165, 0)},      {"desktop", rgbOf(58, 110, 165)},
    {"face", rgbOf(212, 208, 200)},      {"shadow", rgbOf(128, 128, 128)},
    {"highlight", rgbOf(255, 255, 255)}, {"title", rgbOf(10, 36, 106)},
};

// Single-letter keys colour art understands without being told.
constexpr std::pair<char, Rgb> kArtKeys[] = {
    {'k', rgbOf(0, 0, 0)},       {'w', rgbOf(255, 255, 255)}, {'s', rgbOf(192, 192, 192)},
    {'d', rgbOf(128, 128, 128)}, {'r', rgbOf(255, 0, 0)},     {'m', rgbOf(128, 0, 0)},
    {'y', rgbOf(255, 255, 0)},   {'o', rgbOf(128, 128, 0)},   {'l', rgbOf(0, 255, 0)},
    {'g', rgbOf(0, 128, 0)},     {'c', rgbOf(0, 255, 255)},   {'t', rgbOf(0, 128, 128)},
    {'b', rgbOf(0, 0, 255)},     {'n', rgbOf(0, 0, 128)},     {'p', rgbOf(255, 0, 255)},
    {'u', rgbOf(128, 0, 128)},
};

struct NamedValue {
    const char* name;
    unsigned value;
};
// Each value is one ROP3 byte. Parser::rop copies it into both halves of a ROP4, so "patinvert"
// becomes 0x5A5A.
constexpr NamedValue kRop3Names[] = {
    {"blackness", 0x00},  {"notsrcerase", 0x11}, {"notsrccopy", 0x33}, {"srcerase", 0x44},
    {"dstinvert", 0x55},  {"patinvert", 0x5A},   {"srcinvert", 0x66},  {"srcand", 0x88},
    {"mergepaint", 0xBB}, {"mergecopy", 0xC0},   {"srccopy", 0xCC},    {"srcpaint", 0xEE},
    {"patcopy", 0xF0},    {"patpaint", 0xFB},    {"whiteness", 0xFF},
};
// The values run from 1 to 16, not from 0. Parser::mix puts the number into both bytes of the MIX,
// so "copypen" becomes 0x0D0D.
constexpr NamedValue kRop2Names[] = {
    {"black", 1},      {"notmergepen", 2},  {"masknotpen", 3}, {"notcopypen", 4},
    {"maskpennot", 5}, {"not", 6},          {"xorpen", 7},     {"notmaskpen", 8},
    {"maskpen", 9},    {"notxorpen", 10},   {"nop", 11},       {"mergenotpen", 12},
    {"copypen", 13},   {"mergepennot", 14}, {"mergepen", 15},  {"white", 16},
};
constexpr NamedValue kHatchNames[] = {
    {"horizontal", 0}, {"vertical", 1}, {"fdiagonal", 2},
    {"bdiagonal", 3},  {"cross", 4},    {"diagcross", 5},
};
struct NamedFace {
    const char* name;
    gre::FontFace face;
};
constexpr NamedFace kFaceNames[] = {
    {"sans", gre::FontFace::Sans},     {"sans-bold", gre::FontFace::SansBold},
    {"mono", gre::FontFace::SansMono}, {"mono-bold", gre::FontFace::SansMonoBold},
    {"serif", gre::FontFace::Serif},   {"serif-bold", gre::FontFace::SerifBold},
};

using Vars = std::map<std::string, int64_t>;

// Good for one pass over one text, through either parse or replay: the tables of names and the
// switched-away state build up line by line and are not reset. A command may refer only to what an
// earlier line, as unrolled, has declared.
class Parser {
  public:
    // The screen exists before the first line. It is not an engine bitmap and its depth is
    // recorded as 0, so the checks for pixels, pattern brushes, masks and pointer shapes refuse it
    // without a special case.
    explicit Parser(std::string file) : file_(std::move(file)) {
        surfaces_["screen"] = SurfaceInfo{0, false, true};
    }

    Scenario parse(std::string_view text) {
        // The copy is shared, so copies of the Scenario refer to the same text, and the caller's
        // view need not outlive this call. forEachStep parses it again to produce the steps.
        scenario_.source = std::make_shared<const std::string>(text);
        lines_ = splitLines(text);
        Vars vars;
        block(0, lines_.size(), vars);
        // A scenario has to end switched back. The error names the line of the `switch away`,
        // which is more use than the last line of the file, so it is thrown directly and not
        // through fail.
        if (awayLine_ != 0)
            throw ScenarioError(file_, awayLine_, "switched away here and never back");
        scenario_.file = file_;
        // A member is not moved from implicitly on return, so the move is spelled out. It leaves
        // scenario_ emptied, one more reason to use a Parser once.
        return std::move(scenario_);
    }

    // Parses again (a text that parsed before), handing each step to `visit` as it is made.
    void replay(std::string_view text, const std::function<bool(const Step&)>& visit) {
        // With a sink set, add passes each step on. A visitor that returns false makes add throw
        // Stopped, which unwinds through however many nested repeat blocks are active and is
        // caught here.
        sink_ = &visit;
        try {
            lines_ = splitLines(text);
            Vars vars;
            block(0, lines_.size(), vars);
        } catch (const Stopped&) {
        }
        sink_ = nullptr;
    }

  private:
    struct Stopped {}; // the visitor asked for no more steps

    // What the parser remembers of a surface to check later commands: there is no pixel data here,
    // just enough to say whether the surface may be written to, deleted, or used as a mask,
    // pattern or pointer shape.
    struct SurfaceInfo {
        unsigned bitsPerPixel = 0; // 0: the device's format
        bool engine = false;       // an engine bitmap the scenario writes pixels into
        bool screen = false;
    };

    // The error carries line_, so line_ must be that of the command being handled; block sets it
    // before each line. As the function never returns, callers go on to use the value they just
    // tested without an else.
    [[noreturn]] void fail(const std::string& what) const {
        throw ScenarioError(file_, line_, what);
    }

    // --- Lines and tokens --------------------------------------------------------------------

    std::vector<Token> tokenize(const std::string& text) const {
        std::vector<Token> out;
        size_t i = 0;
        while (i < text.size()) {
            if (std::isspace(static_cast<unsigned char>(text[i]))) {
                ++i;
                continue;
            }
            // A quote opens a string only at the start of a token. In ab"c d" the quote is an
            // ordinary character, and the blank splits the text into two tokens.
            if (text[i] == '"') {
                Token t{"", true};
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    const char c = text[i++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    if (c == '\\' && i < text.size()) {
                        const char e = text[i++];
                        t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    } else {
                        t.text += c;
                    }
                }
                if (!closed) fail("a string is not closed (missing \")");
                out.push_back(std::move(t));
                continue;
            }
            size_t end = i;
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
                ++end;
            Token t{text.substr(i, end - i), false};
            i = end;
            // A # standing alone starts a comment anywhere on the line. One with text attached
            // does so only as the first token, because further along it may be a colour: in "fill
            // screen 0,0,8,8 #FF0000" the last token has to survive.
            if (t.text == "#") break; // the rest of the line is a comment
            if (out.empty() && t.text[0] == '#') break;
            out.push_back(std::move(t));
        }
        return out;
    }

    // $name is the loop variable's value; $(EXPRESSION) the value of an expression over them.
    std::string substitute(const std::string& text, const Vars& vars) const {
        if (text.find('$') == std::string::npos) return text;
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '$') {
                out += text[i];
                continue;
            }
            // $$ gives one dollar sign, for text that should really contain one.
            if (i + 1 < text.size() && text[i + 1] == '$') {
                out += '$';
                ++i;
                continue;
            }
            if (i + 1 < text.size() && text[i + 1] == '(') {
                // Looks for the matching parenthesis by depth, so inner ones do not end the
                // expression early. In "$(2*(n+1))" the first ) brings the depth from 2 to 1 and
                // the second from 1 to 0, which ends the search.
                size_t end = i + 2;
                for (int depth = 1; end < text.size(); ++end) {
                    if (text[end] == '(') ++depth;
                    if (text[end] == ')' && --depth == 0) break;
                }
                if (end >= text.size()) fail("$( is not closed");
                // Works from the inside out: first $name and nested $(...) are replaced, then the
                // bare names, then the result is evaluated. With n = 3, "$(2*(n+1))" becomes
                // "2*(3+1)" and finally "8".
                const std::string inner =
                    bareNames(substitute(text.substr(i + 2, end - i - 2), vars), vars);
                out += std::to_string(integer(inner, "$(...)"));
                i = end;
                continue;
            }
            // Takes the longest run of letters, digits and underscores, so "$n_x" looks for a
            // variable n_x. To put such a character right after a value, write "$(n)_x".
            size_t end = i + 1;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            const std::string name = text.substr(i + 1, end - i - 1);
            const auto it = vars.find(name);
            if (name.empty() || it == vars.end()) fail("$" + name + " is not a loop variable here");
            out += std::to_string(it->second);
            // The loop's ++i then lands on the first character after the name.
            i = end - 1;
        }
        return out;
    }

    // Loop variables named without $ inside $(...).
    std::string bareNames(const std::string& text, const Vars& vars) const {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_') {
                out += text[i++];
                continue;
            }
            size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            const std::string word = text.substr(i, end - i);
            // A word that begins with a digit is a number and is copied whole. Without this the
            // letters in 0x1F would be taken for a variable name.
            if (std::isdigit(static_cast<unsigned char>(word[0]))) {
                out += word;
            } else {
                const auto it = vars.find(word);
                if (it == vars.end()) fail("`" + word + "` is not a loop variable here");
                out += std::to_string(it->second);
            }
            i = end;
        }
        return out;
    }

    // The line as it runs, for messages.
    static std::string join(const std::vector<Token>& tokens) {
        std::string out;
        for (const Token& t : tokens) {
            if (!out.empty()) out += ' ';
            if (!t.quoted) {
                out += t.text;
                continue;
            }
            // Strings are quoted and escaped again, so the text of a step stays on one line even
            // when the string has a newline in it.
            out += '"';
            for (char c : t.text) {
                if (c == '"' || c == '\\') out += '\\';
                out += c == '\n' ? std::string("\\n") : std::string(1, c);
            }
            out += '"';
        }
        return out;
    }

    // The index of the `end` that closes the block opened at `opener`.
    size_t blockEnd(size_t opener, size_t limit) {
        // The rows of an art block are free text: one that starts with "repeat" must not open a
        // nested block, so within art only `end` is looked for. A row whose first word is `end`
        // therefore closes the art.
        const bool raw = firstWord(lines_[opener].text) == "art";
        for (size_t i = opener + 1; i < limit; ++i) {
            const std::string word = firstWord(lines_[i].text);
            if (word == "end") return i;
            if (raw) continue;
            // Jumps to the `end` of the inner block, so that it is not mistaken for the one that
            // closes the outer block. The limit is passed on unchanged: an inner block cannot
            // reach past the one around it.
            if (word == "repeat" || word == "art") i = blockEnd(i, limit);
        }
        // The search has run off the end, so the error is put on the line that opened the block.
        line_ = lines_[opener].number;
        fail("no `end` closes this block");
    }

    static std::string firstWord(const std::string& text) {
        const std::string t = trim(text);
        size_t end = 0;
        while (end < t.size() && !std::isspace(static_cast<unsigned char>(t[end])))
            ++end;
        return t.substr(0, end);
    }

    // Runs the lines from begin up to, not including, end. A repeat calls this again for its body
    // on every pass, and all levels share the one map of variables, so an inner block sees the
    // variables of those around it.
    void block(size_t begin, size_t end, Vars& vars) {
        for (size_t i = begin; i < end; ++i) {
            line_ = lines_[i].number;
            std::vector<Token> tokens = tokenize(lines_[i].text);
            if (tokens.empty()) continue;
            // Substitution comes after tokenizing, so a value cannot split into more tokens or
            // start a comment. It applies inside quoted strings too, and to the count of a nested
            // repeat, so "repeat $(n+1) m" can depend on an outer n.
            for (Token& t : tokens)
                t.text = substitute(t.text, vars);
            const std::string& word = tokens[0].text;
            if (word == "end") fail("`end` without a `repeat` or `art` to close");
            if (word == "repeat") {
                // Found before the arguments are checked, and needed even for a count of 0. In
                // that case the body is skipped without being parsed, so errors in it go
                // unreported.
                const size_t close = blockEnd(i, end);
                if (tokens.size() != 3) fail("repeat needs a count and a variable: repeat N VAR");
                const int64_t count = integer(tokens[1].text, "the repeat count");
                if (count < 0) fail("the repeat count is negative");
                const std::string& var = tokens[2].text;
                if (var.empty() ||
                    !(std::isalpha(static_cast<unsigned char>(var[0])) || var[0] == '_'))
                    fail("`" + var + "` is not a variable name");
                // An inner loop may reuse the name of an outer one. The outer value is saved here
                // and put back after the loop; if there was none, the variable is removed, so
                // using it after the `end` is an error.
                const std::optional<int64_t> outer =
                    vars.count(var) ? std::optional(vars[var]) : std::nullopt;
                for (int64_t n = 0; n < count; ++n) {
                    vars[var] = n;
                    // The body is tokenized and checked afresh on every pass. A `bitmap tmp` in it
                    // fails on the second pass because the name exists already, unless the body
                    // deletes it or builds the name from the variable, as in "tmp$n".
                    block(i + 1, close, vars);
                }
                if (outer)
                    vars[var] = *outer;
                else
                    vars.erase(var);
                // Steps over the body, which has just been run; the loop's ++i then passes the
                // `end`.
                i = close;
                continue;
            }
            if (word == "art") {
                // The rows are taken as they stand apart from blanks at either end: no
                // substitution and no comments. line_ stays on the `art` line, so art names a
                // faulty row by its place within the block.
                const size_t close = blockEnd(i, end);
                std::vector<std::string> rows;
                for (size_t r = i + 1; r < close; ++r)
                    rows.push_back(trim(lines_[r].text));
                art(tokens, std::move(rows));
                i = close;
                continue;
            }
            command(tokens, join(tokens), vars);
        }
    }

    // --- Values ------------------------------------------------------------------------------

    int64_t integer(const std::string& text, const std::string& what) const {
        const std::optional<int64_t> v = Expression(text).evaluate();
        if (!v) fail("`" + text + "` is not a number for " + what);
        return *v;
    }

    LONG coordinate(const std::string& text, const std::string& what) const {
        // The bound of 2^27 on either side leaves room in a 32-bit LONG: the widest rectangle is
        // 2^28 across, so subtracting two coordinates, or adding a few, cannot overflow.
        const int64_t v = integer(text, what);
        if (v < -(int64_t{1} << 27) || v > (int64_t{1} << 27))
            fail(what + " " + text + " is out of range");
        return LONG(v);
    }

    // Empty parts are kept: "1,,2" gives three parts and "1," gives two. Callers depend on this,
    // since a missing number is then refused by integer and not silently skipped.
    std::vector<std::string> split(const std::string& text, char sep) const {
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            const size_t at = text.find(sep, start);
            parts.push_back(text.substr(start, at - start));
            if (at == std::string::npos) break;
            start = at + 1;
        }
        return parts;
    }

    POINTL point(const std::string& text, const std::string& what) const {
        const std::vector<std::string> p = split(text, ',');
        if (p.size() != 2) fail(what + " `" + text + "` is not a point X,Y");
        return POINTL{coordinate(p[0], what), coordinate(p[1], what)};
    }

    RECTL rect(const std::string& text, const std::string& what) const {
        const std::vector<std::string> p = split(text, ',');
        if (p.size() != 4) fail(what + " `" + text + "` is not a rectangle LEFT,TOP,RIGHT,BOTTOM");
        RECTL r{coordinate(p[0], what), coordinate(p[1], what), coordinate(p[2], what),
                coordinate(p[3], what)};
        // A rectangle with no width or no height passes here, as "5,5,5,9" does. Where it would
        // make no sense, the command has to refuse it itself, as expect does.
        if (r.right < r.left || r.bottom < r.top)
            fail(what + " `" + text + "` is inverted (right below left or bottom above top)");
        return r;
    }

    SIZEL size(const std::string& text) const {
        // The x between the sides, not the one of a 0x prefix.
        size_t at = std::string::npos;
        // An x belongs to a prefix when a 0 stands before it and that 0 begins its number. In
        // "0x40x0x30" the x at index 1 is skipped; the one at index 4 follows "40", so it
        // separates 64 from 48. In "640x480" the 0 before the x follows a 4, so that x is the
        // separator. Starting at 1 guarantees that the width is not empty.
        for (size_t i = 1; i < text.size(); ++i) {
            if (text[i] != 'x' && text[i] != 'X') continue;
            const bool prefix = text[i - 1] == '0' &&
                                (i == 1 || !std::isalnum(static_cast<unsigned char>(text[i - 2])));
            if (!prefix) {
                at = i;
                break;
            }
        }
        if (at == std::string::npos) fail("`" + text + "` is not a size WIDTHxHEIGHT");
        const int64_t w = integer(text.substr(0, at), "the width");
        const int64_t h = integer(text.substr(at + 1), "the height");
        if (w < 1 || h < 1 || w > 8192 || h > 8192)
            fail("size " + text + " is outside 1x1 to 8192x8192");
        return SIZEL{LONG(w), LONG(h)};
    }

    // Returns nothing instead of failing, so brushRef can word its own error. A malformed value
    // such as "#12345G" also ends up here: the conversion stops at the G, short of the end.
    std::optional<Rgb> tryColour(const std::string& text) const {
        if (text.size() == 7 && text[0] == '#') {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + 7, value, 16);
            if (ec != std::errc{} || end != text.data() + 7) return std::nullopt;
            return rgbOf((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
        }
        for (const NamedRgb& c : kColourNames)
            if (text == c.name) return c.rgb;
        return std::nullopt;
    }

    Rgb colour(const std::string& text) const {
        const std::optional<Rgb> c = tryColour(text);
        if (!c) fail("`" + text + "` is not a colour (#RRGGBB or a colour name)");
        return *c;
    }

    ROP4 rop(const std::string& text) const {
        for (const NamedValue& r : kRop3Names)
            if (text == r.name) return ROP4(r.value << 8 | r.value);
        const int64_t v = integer(text, "the ROP");
        // The low byte is the foreground ROP3 and the high byte the background one. Anything up to
        // 0xFF is doubled, 0xF0 to 0xF0F0, whereas 0xAACC is kept as given. A background half of 0
        // therefore cannot be written together with a different foreground.
        if (v < 0 || v > 0xFFFF) fail("ROP " + text + " is not a ROP3 (0-0xFF) or ROP4 (0-0xFFFF)");
        // Two hex digits: a ROP3, used for both halves.
        if (v <= 0xFF) return ROP4(v << 8 | v);
        return ROP4(v);
    }

    MIX mix(const std::string& text) const {
        for (const NamedValue& r : kRop2Names)
            if (text == r.name) return MIX(r.value << 8 | r.value);
        const int64_t v = integer(text, "the mix");
        // A number from 1 to 16 serves as both foreground and background mix. Anything else must
        // be a pair with the foreground in the low byte and each byte within 1 to 16: 0x0B0D has
        // copypen in front and nop behind.
        if (v >= 1 && v <= 16) return MIX(v << 8 | v);
        if ((v & 0xFF) < 1 || (v & 0xFF) > 16 || ((v >> 8) & 0xFF) < 1 || ((v >> 8) & 0xFF) > 16 ||
            v > 0xFFFF)
            fail("mix " + text + " is not a ROP2 (1-16) or a pair of them (0xBBFF)");
        return MIX(v);
    }

    // --- Names -------------------------------------------------------------------------------

    const SurfaceInfo& surface(const std::string& name) const {
        const auto it = surfaces_.find(name);
        if (it == surfaces_.end()) fail("no surface named `" + name + "`");
        return it->second;
    }

    // Surface names must be unique while the surface exists, and `delete` frees the name again.
    // Brushes, clips and fonts differ: defining one again simply replaces it.
    void newSurface(const std::string& name, SurfaceInfo info) {
        if (!validName(name)) fail("`" + name + "` is not a name");
        if (surfaces_.count(name)) fail("a surface named `" + name + "` already exists");
        surfaces_[name] = info;
    }

    // Because a name cannot contain a comma, the clip command can tell a rectangle from the name
    // of a clip by looking for one.
    static bool validName(const std::string& name) {
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
            return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
        return true;
    }

    void needName(const std::set<std::string>& names, const std::string& name,
                  const char* what) const {
        if (!names.count(name)) fail(std::string("no ") + what + " named `" + name + "`");
    }

    BrushRef brushRef(const std::string& text) const {
        BrushRef ref;
        // Defined brushes are looked up before colours. A plain colour becomes an unnamed solid
        // brush carried in the reference itself, and an empty name is how brushIsHatch tells the
        // two apart.
        if (brushes_.count(text)) {
            ref.name = text;
            return ref;
        }
        const std::optional<Rgb> c = tryColour(text);
        if (!c) fail("no brush or colour named `" + text + "`");
        ref.def.kind = BrushDef::Kind::Solid;
        ref.def.a = *c;
        return ref;
    }

    bool brushIsHatch(const BrushRef& ref) const {
        if (ref.name.empty()) return ref.def.kind == BrushDef::Kind::Hatch;
        const auto it = brushKinds_.find(ref.name);
        return it != brushKinds_.end() && it->second == BrushDef::Kind::Hatch;
    }

    // --- Commands ----------------------------------------------------------------------------

    // Positional arguments first, then keyword options; `take` hands out the next token.
    struct Args {
        const Parser& parser;
        const std::vector<Token>& tokens;
        // Token 0 is the command word, which the error messages quote, so reading starts behind
        // it.
        size_t pos = 1;

        bool more() const { return pos < tokens.size(); }
        // Call this only after more() has said yes; there is no check of its own.
        const std::string& peek() const { return tokens[pos].text; }
        // The words passed in complete the sentence "COMMAND needs ..." when the line is too
        // short. The result refers into the tokens and stays valid as long as they do.
        const std::string& take(const std::string& what) {
            if (!more()) parser.fail(tokens[0].text + " needs " + what);
            return tokens[pos++].text;
        }
        const Token& takeToken(const std::string& what) {
            if (!more()) parser.fail(tokens[0].text + " needs " + what);
            return tokens[pos++];
        }
        // Refuses anything left over on the line. Commands that read options in a loop until
        // more() is false have nothing left and do not call it.
        void done() const {
            if (more()) parser.fail("unexpected `" + peek() + "` in " + tokens[0].text);
        }
    };

    // Every step passes through here, which makes it the place for rules that span commands.
    // During parse the step is thrown away once it has been counted, so memory use does not grow
    // with the number of steps; during replay it goes to the visitor.
    void add(Command command, const std::string& text) {
        if (scenario_.stepCount >= kMaxSteps)
            fail("the scenario unrolls to more than " + std::to_string(kMaxSteps) + " steps");
        Step step{line_, text, std::move(command)};
        if (step.drawing()) {
            if (awayLine_ != 0)
                fail("drawing while switched away (`switch back` first; switched away at line " +
                     std::to_string(awayLine_) + ")");
            ++scenario_.drawingSteps;
        }
        ++scenario_.stepCount;
        // The step is counted before it is shown. A reference is passed to an object local to this
        // call, so a visitor that wants to keep the step has to copy it, as unrolled does.
        if (sink_ && !(*sink_)(step)) throw Stopped{};
    }

    // Substitution is done by now, so the commands see plain values. Names are registered or
    // removed as the line is handled, which puts them in force for the next line.
    void command(const std::vector<Token>& tokens, const std::string& text, const Vars& vars) {
        const std::string& word = tokens[0].text;
        Args args{*this, tokens};
        (void)vars;
        if (word == "machine") return machine(args);
        if (word == "mode") return mode(args, text);
        if (word == "bitmap" || word == "compatible") {
            BitmapCmd c;
            c.name = args.take("a name");
            c.size = size(args.take("a size WIDTHxHEIGHT"));
            if (word == "bitmap" || args.more()) {
                c.bitsPerPixel = bitsPerPixel(args.take("bits per pixel (1, 4, 8, 16, 24 or 32)"));
                c.compatible = word == "compatible";
            }
            // Only `bitmap` takes options. For `compatible` the loop does not run, and a further
            // word is refused by done(). The word 555 is recognised at 16 bits per pixel alone and
            // is an unknown option at other depths.
            while (word == "bitmap" && args.more()) {
                const std::string& option = args.take("an option");
                if (option == "555" && c.bitsPerPixel == 16) {
                    c.rgb555 = true;
                } else if (option == "bottom-up") {
                    c.bottomUp = true;
                } else {
                    fail("unknown bitmap option `" + option +
                         "` (555 at 16 bits per pixel, bottom-up)");
                }
            }
            args.done();
            // The second field marks surfaces made by `bitmap` as ones whose pixels the scenario
            // may write. A `compatible` surface lacks the mark, so it cannot serve as a pattern,
            // mask or pointer shape either.
            newSurface(c.name, SurfaceInfo{c.bitsPerPixel, word == "bitmap", false});
            return add(c, text);
        }
        if (word == "delete") {
            DeleteCmd c{args.take("a surface name")};
            args.done();
            if (surface(c.name).screen) fail("the screen cannot be deleted");
            surfaces_.erase(c.name);
            // Pattern brushes made from it go with it.
            for (auto it = patternOf_.begin(); it != patternOf_.end();) {
                // erase returns the next entry, which keeps the iterator usable after the removal.
                // Once its brush has gone, a later command that names it gets an error from the
                // parser.
                if (it->second == c.name) {
                    brushes_.erase(it->first);
                    it = patternOf_.erase(it);
                } else {
                    ++it;
                }
            }
            return add(c, text);
        }
        if (word == "pixels") return pixels(args, text);
        if (word == "brush") return brush(args, text);
        if (word == "clip") {
            ClipCmd c;
            c.name = args.take("a name");
            if (!validName(c.name)) fail("`" + c.name + "` is not a name");
            // Appends one piece: an operator and either a rectangle or an existing clip. "clip c
            // 0,0,10,10 - 2,2,4,4" gives a + piece and a - piece, in that order; the first operand
            // always gets +.
            auto part = [&](char op, const std::string& operand) {
                ClipCmd::Piece p;
                p.op = op;
                if (operand.find(',') != std::string::npos) {
                    p.rect = rect(operand, "the clip rectangle");
                } else {
                    needName(clips_, operand, "clip");
                    p.clip = operand;
                }
                c.parts.push_back(std::move(p));
            };
            part('+', args.take("a rectangle or a clip"));
            while (args.more()) {
                const std::string& op = args.take("an operator");
                if (op != "+" && op != "-" && op != "&")
                    fail("expected + (union), - (subtract) or & (intersect), not `" + op + "`");
                part(op[0], args.take("a rectangle or a clip after " + op));
            }
            // Registered after all the operands have been read, so a clip can refer to its own
            // name only if an earlier line defined it.
            clips_.insert(c.name);
            return add(c, text);
        }
        if (word == "font") {
            FontCmd c;
            c.name = args.take("a name");
            if (!validName(c.name)) fail("`" + c.name + "` is not a name");
            const std::string& face = args.take("a face");
            bool known = false;
            for (const NamedFace& f : kFaceNames) {
                if (face == f.name) {
                    c.face = f.face;
                    known = true;
                }
            }
            if (!known)
                fail("unknown face `" + face +
                     "` (sans, sans-bold, mono, mono-bold, serif, serif-bold)");
            const int64_t px = integer(args.take("a size in pixels"), "the font size");
            if (px < 4 || px > 200) fail("font size must be 4 to 200 pixels");
            c.size = LONG(px);
            args.done();
            fonts_.insert(c.name);
            return add(c, text);
        }
        if (word == "fill" || word == "blt" || word == "copy") return blt(args, word, text);
        if (word == "paint") return paint(args, text);
        if (word == "text") return textCmd(args, text);
        if (word == "line") return line(args, text);
        if (word == "palette") {
            PaletteCmd c;
            const int64_t start = integer(args.take("a start index"), "the start index");
            while (args.more())
                c.colours.push_back(colour(args.take("a colour")));
            if (c.colours.empty()) fail("palette needs at least one colour");
            // The last index is start + count - 1. Starting at 250, six colours fill 250 to 255
            // and are accepted, while a seventh would need entry 256. The sum is done in 64 bits,
            // so a huge start cannot wrap around and pass.
            if (start < 0 || start + int64_t(c.colours.size()) > 256)
                fail("palette entries " + std::to_string(start) + " to " +
                     std::to_string(start + int64_t(c.colours.size()) - 1) +
                     " are outside 0 to 255");
            c.start = ULONG(start);
            return add(c, text);
        }
        if (word == "pointer") {
            PointerCmd c;
            c.shape = args.take("a shape (arrow, a 1 bpp bitmap or off)");
            if (c.shape == "off") {
                c.off = true;
                args.done();
                return add(c, text);
            }
            if (c.shape != "arrow") {
                const SurfaceInfo& s = surface(c.shape);
                // The shape needs pixels the scenario has written and a depth of one bit, so
                // neither the screen nor a `compatible` surface will do.
                if (!s.engine || s.bitsPerPixel != 1)
                    fail("a pointer shape is a 1 bpp bitmap, AND rows above XOR rows");
            }
            // A separate flag, because 0,0 is itself a legal position and so cannot stand for one
            // that was not given.
            bool placed = false;
            while (args.more()) {
                const std::string& key = args.take("an option");
                if (key == "hot") {
                    c.hot = point(args.take("a hot spot X,Y"), "the hot spot");
                } else if (key == "at") {
                    c.at = point(args.take("a position X,Y"), "the position");
                    placed = true;
                } else {
                    fail("unknown pointer option `" + key + "` (hot, at)");
                }
            }
            if (!placed) fail("pointer needs a position: at X,Y");
            return add(c, text);
        }
        if (word == "move") {
            MoveCmd c{point(args.take("a position X,Y"), "the position")};
            args.done();
            return add(c, text);
        }
        if (word == "output") {
            if (args.take("an output (second)") != "second")
                fail("only the second output switches");
            OutputCmd c;
            const std::string& v = args.take("an output mode code or off");
            if (v == "off") {
                c.on = false;
            } else {
                const int64_t code = integer(v, "the output mode");
                if (code <= 0 || code > 0x3FF) fail("output mode " + v + " is out of range");
                c.mode = uint32_t(code);
            }
            args.done();
            return add(c, text);
        }
        if (word == "sync") {
            args.done();
            return add(SyncCmd{}, text);
        }
        if (word == "switch") {
            const std::string& v = args.take("away or back");
            args.done();
            if (v == "away") {
                // awayLine_ is both the state and the place to blame: zero means not switched
                // away, any other value is the line of the `switch away`. Switches do not nest.
                if (awayLine_ != 0) fail("already switched away");
                awayLine_ = line_;
                return add(SwitchCmd{true}, text);
            }
            if (v == "back") {
                if (awayLine_ == 0) fail("`switch back` without `switch away`");
                awayLine_ = 0;
                return add(SwitchCmd{false}, text);
            }
            fail("switch takes away or back, not `" + v + "`");
        }
        if (word == "check") {
            CheckCmd c;
            while (args.more()) {
                c.names.push_back(args.take("a surface"));
                // Called for its check alone: it fails if the surface does not exist at this
                // point.
                surface(c.names.back());
            }
            return add(c, text);
        }
        if (word == "shot") {
            ShotCmd c;
            if (args.more()) c.name = args.take("a name");
            args.done();
            if (!c.name.empty() && !validName(c.name)) fail("`" + c.name + "` is not a name");
            return add(c, text);
        }
        if (word == "overlay") {
            std::vector<std::string> words;
            while (args.more())
                words.push_back(args.take("a word"));
            // The words are interpreted elsewhere, but through these callbacks: numbers,
            // rectangles and colours follow the same rules as in the other commands, and errors
            // carry this file and line. The callbacks capture this parser and names points at its
            // set, so all of them are for use during the call only.
            OverlayParsing parsing;
            parsing.rect = [this](const std::string& t) { return rect(t, "the rectangle"); };
            parsing.point = [this](const std::string& t) { return point(t, "the position"); };
            parsing.colour = [this](const std::string& t) { return colour(t); };
            parsing.integer = [this](const std::string& t) { return integer(t, "the number"); };
            parsing.fail = [this](const std::string& t) { fail(t); };
            parsing.names = &overlays_;
            return add(parseOverlayCommand(words, parsing), text);
        }
        if (word == "videoport") {
            std::vector<std::string> words;
            while (args.more())
                words.push_back(args.take("a word"));
            VideoPortParsing parsing;
            parsing.rect = [this](const std::string& t) { return rect(t, "the rectangle"); };
            parsing.point = [this](const std::string& t) { return point(t, "the position"); };
            parsing.integer = [this](const std::string& t) { return integer(t, "the number"); };
            parsing.fail = [this](const std::string& t) { fail(t); };
            // The same set that the overlay command is given, so both commands work with one list
            // of overlay names.
            parsing.overlays = &overlays_;
            return add(parseVideoPortCommand(words, parsing), text);
        }
        if (word == "poke") {
            PokeCmd c;
            c.target = args.take("a surface");
            surface(c.target);
            c.at = point(args.take("a pixel X,Y"), "the pixel");
            c.colour = colour(args.take("a colour"));
            args.done();
            return add(c, text);
        }
        if (word == "expect") return expect(args, text);
        if (word == "fail") return failStep(args, text);
        if (word == "escape") return escape(args, text);
        if (word == "gamma") {
            GammaCmd c;
            const std::string& kind = args.take("identity, invert or power P");
            if (kind == "identity") {
                c.kind = GammaCmd::Kind::Identity;
            } else if (kind == "invert") {
                c.kind = GammaCmd::Kind::Invert;
            } else if (kind == "power") {
                c.kind = GammaCmd::Kind::Power;
                const int64_t p = integer(args.take("an exponent in hundredths"), "the exponent");
                // The exponent is written in hundredths because expressions are integers: 220
                // means 2.20, and the range is 0.10 to 10.00.
                if (p < 10 || p > 1000) fail("the exponent is 10 to 1000 hundredths");
                c.percent = unsigned(p);
            } else {
                fail("unknown ramp `" + kind + "` (identity, invert, power P)");
            }
            c.answer = booleanAnswer(args);
            return add(c, text);
        }
        if (word == "offset") {
            OffsetCmd c;
            c.at = point(args.take("an offset X,Y"), "the offset");
            c.answer = booleanAnswer(args);
            return add(c, text);
        }
        if (word == "notify") {
            NotifyCmd c;
            const std::string& what = args.take("drawing-begin or a number");
            if (what == "drawing-begin") {
                c.type = DN_DRAWING_BEGIN;
            } else {
                const int64_t n = integer(what, "the notification");
                if (n < 0 || n > 0xFFFF) fail("a notification is 0 to 0xFFFF");
                c.type = ULONG(n);
            }
            args.done();
            return add(c, text);
        }
        if (word == "dither") {
            DitherCmd c;
            c.name = args.take("a brush name");
            if (!validName(c.name)) fail("`" + c.name + "` is not a name");
            c.colour = colour(args.take("a colour"));
            if (args.more()) {
                if (args.take("mono") != "mono") fail("dither takes only `mono` after the colour");
                c.mono = true;
            }
            args.done();
            brushes_.insert(c.name);
            brushKinds_[c.name] = BrushDef::Kind::Pattern;
            // The name may have belonged to a pattern brush before. If the old link to its bitmap
            // stayed, deleting that bitmap would remove this new brush as well.
            patternOf_.erase(c.name);
            return add(c, text);
        }
        if (word == "dd") {
            // Unlike overlay and videoport, the list starts with the command word itself. dd_
            // lives as long as the parser, so what one dd line sets up can be known to the next.
            std::vector<std::string> words;
            for (const Token& t : tokens)
                words.push_back(t.text);
            return add(parseDdStep(words, dd_, [this](const std::string& what) { fail(what); }),
                       text);
        }
        fail("unknown command `" + word + "`");
    }

    unsigned bitsPerPixel(const std::string& text) const {
        const int64_t bpp = integer(text, "bits per pixel");
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            fail("bits per pixel must be 1, 4, 8, 16, 24 or 32");
        return unsigned(bpp);
    }

    // A colour, or `value V` for a raw pixel value.
    void expectedColour(Args& args, ExpectCmd& c) {
        const std::string& v = args.take("a colour or value V");
        if (v == "value") {
            const int64_t n = integer(args.take("a pixel value"), "the pixel value");
            if (n < 0 || n > 0xFFFFFFFF) fail("a pixel value is 0 to 0xFFFFFFFF");
            c.value = ULONG(n);
        } else {
            c.colour = colour(v);
        }
    }

    void expect(Args& args, const std::string& text) {
        ExpectCmd c;
        const std::string what =
            args.take("what to expect (pixel, rect, panel, second, view, pointer, dac)");
        if (what == "pixel" || what == "rect") {
            c.kind = what == "pixel" ? ExpectCmd::Kind::Pixel : ExpectCmd::Kind::Rect;
            c.target = args.take("a surface");
            surface(c.target);
            if (what == "pixel")
                c.at = point(args.take("a pixel X,Y"), "the pixel");
            else
                c.rect = rect(args.take("a rectangle"), "the rectangle");
            // A rectangle without pixels would leave nothing to compare with the expected colour.
            if (c.kind == ExpectCmd::Kind::Rect && gre::rectEmpty(c.rect))
                fail("the rectangle is empty");
            expectedColour(args, c);
        } else if (what == "panel" || what == "second") {
            c.kind = ExpectCmd::Kind::Output;
            c.second = what == "second";
            c.at = point(args.take("a pixel X,Y"), "the pixel");
            c.colour = colour(args.take("a colour"));
        } else if (what == "view") {
            c.kind = ExpectCmd::Kind::View;
            const std::string& output = args.take("an output (panel or second)");
            if (output != "panel" && output != "second")
                fail("the view is the panel's or the second output's, not `" + output + "`");
            c.second = output == "second";
            c.at = point(args.take("the desktop pixel X,Y at its top-left corner"), "the view");
        } else if (what == "pointer") {
            c.kind = ExpectCmd::Kind::Pointer;
            const std::string& v = args.take("hidden or at X,Y");
            if (v == "hidden") {
                c.shown = false;
            } else if (v == "at") {
                c.at = point(args.take("a position X,Y"), "the position");
            } else {
                fail("expect pointer takes hidden or at X,Y, not `" + v + "`");
            }
        } else if (what == "dac") {
            c.kind = ExpectCmd::Kind::Dac;
            const int64_t index = integer(args.take("an entry 0 to 255"), "the entry");
            if (index < 0 || index > 255) fail("a colour table entry is 0 to 255");
            c.index = unsigned(index);
            const std::string& v = args.take("a colour or R,G,B as stored");
            // A comma tells the two forms apart, as no colour name or #RRGGBB contains one. The
            // three numbers are kept in dacRaw as written and not turned into a colour.
            if (v.find(',') != std::string::npos) {
                const std::vector<std::string> p = split(v, ',');
                if (p.size() != 3) fail("`" + v + "` is not R,G,B");
                std::array<unsigned, 3> raw{};
                for (size_t i = 0; i < 3; ++i) {
                    const int64_t n = integer(p[i], "a component");
                    if (n < 0 || n > 255) fail("a component is 0 to 255");
                    raw[i] = unsigned(n);
                }
                c.dacRaw = raw;
            } else {
                c.colour = colour(v);
            }
        } else {
            fail("unknown expectation `" + what +
                 "` (pixel, rect, panel, second, view, pointer, dac)");
        }
        args.done();
        add(c, text);
    }

    // `answer 0|1` after a step whose entry point answers TRUE or FALSE.
    std::optional<bool> booleanAnswer(Args& args) {
        // No value means that the scenario does not say what it expects, which is different from
        // expecting FALSE. This also closes the line with done(), so it must be the last thing a
        // command reads.
        std::optional<bool> answer;
        if (args.more()) {
            if (args.take("answer") != "answer") fail("expected `answer 0|1`");
            const std::string& v = args.take("0 or 1");
            if (v != "0" && v != "1") fail("the answer is 0 or 1, not `" + v + "`");
            answer = v == "1";
        }
        args.done();
        return answer;
    }

    // Expressions can reach 2^40, so a value such as 0x100000000 arrives here intact and is
    // refused instead of being cut to 32 bits.
    uint32_t word32(const std::string& text, const std::string& what) const {
        const int64_t n = integer(text, what);
        if (n < 0 || n > 0xFFFFFFFF) fail(what + " " + text + " is not a 32-bit word");
        return uint32_t(n);
    }

    void escape(Args& args, const std::string& text) {
        EscapeCmd c;
        // The first word picks the form: `info` and `code` are followed by their own number, and
        // anything else must itself be the number of the sub-function.
        const std::string& first = args.take("a sub-function, info SELECTOR or code 0xESCAPE");
        if (first == "info") {
            c.kind = EscapeCmd::Kind::Info;
            const int64_t n = integer(args.take("a selector"), "the selector");
            if (n < 0 || n > 0xFFFF) fail("a selector is 0 to 0xFFFF");
            c.number = uint32_t(n);
        } else if (first == "code") {
            c.kind = EscapeCmd::Kind::Code;
            c.number = word32(args.take("an escape number"), "the escape");
        } else {
            c.kind = EscapeCmd::Kind::Sub;
            c.number = word32(first, "the sub-function");
        }
        while (args.more()) {
            const std::string key = args.take("an option");
            if (key == "in") {
                if (c.kind == EscapeCmd::Kind::Info)
                    fail("the info escape takes only its selector");
                for (const std::string& w : split(args.take("input words W,W,..."), ','))
                    c.in.push_back(word32(w, "an input word"));
                // `in` may be given more than once and each adds to the list, so the limit applies
                // to the total so far.
                if (c.in.size() > 64) fail("at most 64 input words");
            } else if (key == "out") {
                const int64_t n = integer(args.take("an output size in bytes"), "the output size");
                if (n < 0 || n > 256) fail("the output is 0 to 256 bytes");
                c.outBytes = uint32_t(n);
            } else if (key == "answer") {
                c.answer = word32(args.take("the answer"), "the answer");
            } else if (key == "reply") {
                for (const std::string& w :
                     split(args.take("output words W,W,... (- for any)"), ','))
                    c.reply.push_back(w == "-" ? std::nullopt
                                               : std::optional(word32(w, "a reply word")));
            } else {
                fail("unknown escape option `" + key + "` (in, out, answer, reply)");
            }
        }
        // Tested after the loop because the options come in any order. Each reply word takes four
        // bytes, a `-` included: with "out 8" two words fit, and "reply 1,2,3" needs 12 and is
        // refused.
        if (c.reply.size() * 4 > c.outBytes)
            fail("the reply has more words than the output holds (out " +
                 std::to_string(c.outBytes) + ")");
        add(c, text);
    }

    void failStep(Args& args, const std::string& text) {
        FailCmd c;
        const std::string kind = args.take("what fails (alloc, bitmap, devbitmap, request, off)");
        if (kind == "off") {
            c.kind = FailCmd::Kind::Off;
            args.done();
            return add(c, text);
        }
        if (kind == "alloc") {
            c.kind = FailCmd::Kind::Alloc;
        } else if (kind == "bitmap") {
            c.kind = FailCmd::Kind::Bitmap;
        } else if (kind == "devbitmap") {
            c.kind = FailCmd::Kind::DeviceBitmap;
        } else if (kind == "request") {
            c.kind = FailCmd::Kind::Request;
            c.request = args.take("a request name or code");
            // The name is resolved while parsing, so a misspelt request stops the scenario before
            // it runs. Both are kept: the code, and the name as it was written.
            const std::optional<uint32_t> code = requestCode(c.request);
            if (!code)
                fail("unknown request `" + c.request + "` (" + requestNames() + ", or 0xCODE)");
            c.code = *code;
        } else {
            fail("unknown failure `" + kind + "` (alloc, bitmap, devbitmap, request, off)");
        }
        // The range of the count is checked before the option's name. As nth is the one option,
        // giving it twice leaves the later value in force.
        while (args.more()) {
            const std::string& key = args.take("an option");
            const int64_t n = integer(args.take("a count for " + key), key);
            if (n < 1 || n > 1000000) fail(key + " must be 1 to 1000000");
            if (key != "nth") fail("unknown fail option `" + key + "` (nth)");
            c.nth = uint64_t(n);
        }
        add(c, text);
    }

    // Writes settings into the scenario and makes no step. That is why it has to precede the first
    // step and the first mode line, and why a flag is needed to notice a second one.
    void machine(Args& args) {
        if (scenario_.stepCount != 0 || sawMode_)
            fail("`machine` must come before everything else");
        if (sawMachine_) fail("a second `machine` line");
        sawMachine_ = true;
        MachineSettings& m = scenario_.machine;
        while (args.more()) {
            const std::string key = args.take("a setting");
            const int64_t v = integer(args.take("a value for " + key), key);
            auto range = [&](int64_t lo, int64_t hi) {
                if (v < lo || v > hi)
                    fail(key + " must be " + std::to_string(lo) + " to " + std::to_string(hi));
                return unsigned(v);
            };
            if (key == "chip") {
                m.chip = range(0, 255);
            } else if (key == "revision") {
                m.revision = range(0, 255);
            } else if (key == "memory") {
                m.memoryMB = range(1, 64);
            } else if (key == "panel") {
                m.panel = range(0, 255);
            } else if (key == "tv") {
                m.tv = range(0, 255);
            } else if (key == "busy") {
                m.busyReads = range(0, 1000);
            } else {
                fail("unknown machine setting `" + key +
                     "` (chip, revision, memory, panel, tv, busy)");
            }
        }
    }

    void mode(Args& args, const std::string& text) {
        const std::string& m = args.take("a mode WIDTHxHEIGHTxBPP[@HZ]");
        args.done();
        const std::optional<Mode> parsed = parseMode(m);
        if (!parsed) fail("`" + m + "` is not a mode WIDTHxHEIGHTxBPP[@HZ]");
        if (parsed->bitsPerPixel != 8 && parsed->bitsPerPixel != 16 && parsed->bitsPerPixel != 24)
            fail("a mode has 8, 16 or 24 bits per pixel");
        // The first mode line that comes before any step sets the mode to start in and is not a
        // step itself. Any later one, even directly below it, becomes a step that changes the
        // mode: "mode 800x600x8" followed by "mode 1024x768x16" starts in the first and switches
        // to the second.
        if (scenario_.stepCount == 0 && !sawMode_) {
            sawMode_ = true;
            scenario_.machine.mode = parsed;
            return;
        }
        if (awayLine_ != 0) fail("a mode change while switched away");
        add(ModeCmd{*parsed}, text);
    }

    void pixels(Args& args, const std::string& text) {
        PixelsCmd c;
        c.name = args.take("a bitmap");
        if (!surface(c.name).engine)
            fail("pixels are written into bitmaps made by `bitmap` only (copy them elsewhere)");
        const std::string& kind = args.take("a kind (solid, noise, gradient, checker)");
        if (kind == "solid") {
            c.kind = PixelsCmd::Kind::Solid;
            c.a = colour(args.take("a colour"));
        } else if (kind == "noise") {
            c.kind = PixelsCmd::Kind::Noise;
            // The conversion keeps the low 32 bits, so -1 is the same seed as 0xFFFFFFFF.
            c.seed = uint32_t(integer(args.take("a seed"), "the seed"));
        } else if (kind == "gradient") {
            c.kind = PixelsCmd::Kind::Gradient;
            c.a = colour(args.take("a first colour"));
            c.b = colour(args.take("a second colour"));
            if (args.more() && args.peek() == "vertical") {
                args.take("");
                c.vertical = true;
            }
        } else if (kind == "checker") {
            c.kind = PixelsCmd::Kind::Checker;
            const int64_t cell = integer(args.take("a cell size"), "the cell size");
            if (cell < 1 || cell > 4096) fail("cell size must be 1 to 4096");
            c.cell = LONG(cell);
            c.a = colour(args.take("a first colour"));
            c.b = colour(args.take("a second colour"));
        } else {
            fail("unknown pixels kind `" + kind + "` (solid, noise, gradient, checker)");
        }
        args.done();
        add(c, text);
    }

    void art(const std::vector<Token>& tokens, std::vector<std::string> rows) {
        Args args{*this, tokens};
        ArtCmd c;
        c.name = args.take("a name");
        const unsigned bpp = bitsPerPixel(args.take("bits per pixel (1, 4, 8, 16, 24 or 32)"));
        c.bitsPerPixel = bpp;
        // Colour art starts out with the built-in keys, and keys on the `art` line add to them or
        // replace them: "r=navy" changes what r means for this picture alone. One-bit art takes no
        // colours, just keys with the value 0 or 1.
        if (bpp != 1)
            for (const auto& [key, rgb] : kArtKeys)
                c.colours[key] = rgb;
        while (args.more()) {
            const std::string& key = args.take("a key");
            // At least three characters with = in the second place: one key character and a value
            // that is not empty, as in "x=#FF8000".
            if (key.size() < 3 || key[1] != '=') fail("`" + key + "` is not a key C=VALUE");
            const std::string value = key.substr(2);
            if (bpp == 1) {
                if (value != "0" && value != "1") fail("1 bpp art keys are 0 or 1: `" + key + "`");
                c.bits[key[0]] = value == "1";
            } else {
                c.colours[key[0]] = colour(value);
            }
        }
        if (rows.empty()) fail("art has no rows");
        // The first row sets the width for all. Blanks at the ends of a row have been trimmed
        // already, so they cannot serve as pixels there, and a blank line in the block counts as a
        // row of width 0.
        const size_t width = rows[0].size();
        for (size_t r = 0; r < rows.size(); ++r) {
            if (rows[r].size() != width)
                fail("art row " + std::to_string(r + 1) + " is " + std::to_string(rows[r].size()) +
                     " wide, the first is " + std::to_string(width));
            for (char ch : rows[r]) {
                // The check for unknown characters covers colour art; at 1 bpp other characters
                // pass.
                if (bpp != 1 && !c.colours.count(ch))
                    fail(std::string("art row ") + std::to_string(r + 1) + ": no colour for `" +
                         ch + "` (give it as " + ch + "=#RRGGBB)");
            }
        }
        if (width == 0 || width > 1024 || rows.size() > 1024)
            fail("art must be 1 to 1024 wide and high");
        c.rows = std::move(rows);
        newSurface(c.name, SurfaceInfo{c.bitsPerPixel, true, false});
        // The step's text is shortened to the name, as the rows are not part of the `art` line.
        add(c, "art " + c.name);
    }

    BrushDef brushDef(Args& args) const {
        BrushDef s;
        const std::string& kind = args.take("a kind (solid, hatch, mono, pattern)");
        if (kind == "solid") {
            s.kind = BrushDef::Kind::Solid;
            s.a = colour(args.take("a colour"));
        } else if (kind == "hatch") {
            s.kind = BrushDef::Kind::Hatch;
            const std::string& style = args.take("a hatch style");
            bool known = false;
            for (const NamedValue& h : kHatchNames) {
                if (style == h.name) {
                    s.hatch = h.value;
                    known = true;
                }
            }
            if (!known)
                fail("unknown hatch `" + style +
                     "` (horizontal, vertical, fdiagonal, bdiagonal, cross, diagcross)");
            s.a = colour(args.take("a line colour"));
            s.b = colour(args.take("a background colour"));
        } else if (kind == "mono") {
            s.kind = BrushDef::Kind::Mono;
            const std::string& hex = args.take("eight rows as 16 hex digits");
            // With the length fixed at 16, each row can be read as two digits at 2 * r: "AA55..."
            // gives 0xAA for row 0 and 0x55 for row 1. The end test rejects a pair whose second
            // character is no hex digit, which from_chars alone would accept.
            if (hex.size() != 16) fail("a mono brush is 16 hex digits, two per row");
            for (size_t r = 0; r < 8; ++r) {
                unsigned v = 0;
                const auto [end, ec] =
                    std::from_chars(hex.data() + 2 * r, hex.data() + 2 * r + 2, v, 16);
                if (ec != std::errc{} || end != hex.data() + 2 * r + 2)
                    fail("`" + hex + "` is not 16 hex digits");
                s.rows[r] = uint8_t(v);
            }
            s.a = colour(args.take("a colour for 0 bits"));
            s.b = colour(args.take("a colour for 1 bits"));
        } else if (kind == "pattern") {
            s.kind = BrushDef::Kind::Pattern;
            s.bitmap = args.take("a bitmap");
            if (!surface(s.bitmap).engine)
                fail("a pattern comes from a bitmap made by `bitmap` or `art`");
        } else {
            fail("unknown brush kind `" + kind + "` (solid, hatch, mono, pattern)");
        }
        return s;
    }

    void brush(Args& args, const std::string& text) {
        BrushCmd c;
        c.name = args.take("a name");
        if (!validName(c.name)) fail("`" + c.name + "` is not a name");
        c.def = brushDef(args);
        args.done();
        brushes_.insert(c.name);
        brushKinds_[c.name] = c.def.kind;
        // Forgets the link of an older brush with this name before a new one is made. patternOf_
        // must match the current definition, since `delete` uses it to decide which brushes go
        // with a bitmap.
        patternOf_.erase(c.name);
        if (c.def.kind == BrushDef::Kind::Pattern) patternOf_[c.name] = c.def.bitmap;
        add(c, text);
    }

    void clipOption(Args& args, std::string& clip) {
        clip = args.take("a clip name");
        needName(clips_, clip, "clip");
    }

    void blt(Args& args, const std::string& word, const std::string& text) {
        BltCmd c;
        // Three commands share this code. `fill` and `copy` take their operand by position and
        // begin with a fixed ROP, 0xF0F0 (brush only) and 0xCCCC (source only); `blt` takes
        // everything as options.
        c.kind = word == "fill"   ? BltCmd::Kind::Fill
                 : word == "copy" ? BltCmd::Kind::Copy
                                  : BltCmd::Kind::Blt;
        c.target = args.take("a target surface");
        const SurfaceInfo& target = surface(c.target);
        c.rect = rect(args.take("a target rectangle"), "the target rectangle");
        if (c.kind == BltCmd::Kind::Fill) {
            c.brush = brushRef(args.take("a brush or colour"));
            c.rop4 = 0xF0F0;
        } else if (c.kind == BltCmd::Kind::Copy) {
            c.source = BltCmd::Operand{args.take("a source surface"), {}};
            c.source->at = point(args.take("a source point X,Y"), "the source point");
            c.rop4 = 0xCCCC;
        }
        // Which options are allowed depends on the kind: clip, colors and background for all
        // three, rop and origin for fill and blt, src, mask and brush for blt alone. An option of
        // the wrong kind falls through to the error at the end.
        while (args.more()) {
            const std::string key = args.take("an option");
            if (key == "clip") {
                clipOption(args, c.clip);
            } else if (key == "colors" || key == "colours") {
                const Rgb a = colour(args.take("a colour for 0 bits"));
                const Rgb b = colour(args.take("a colour for 1 bits"));
                c.monoColours = std::pair(a, b);
            } else if (key == "background") {
                c.background = colour(args.take("a background colour"));
            } else if (c.kind != BltCmd::Kind::Copy && key == "rop") {
                c.rop4 = rop(args.take("a ROP"));
            } else if (c.kind != BltCmd::Kind::Copy && key == "origin") {
                c.origin = point(args.take("a brush origin X,Y"), "the brush origin");
            } else if (c.kind == BltCmd::Kind::Blt && (key == "src" || key == "mask")) {
                BltCmd::Operand o{args.take("a surface"), {}};
                o.at = point(args.take("a point X,Y"), "the " + key + " point");
                (key == "src" ? c.source : c.mask) = o;
            } else if (c.kind == BltCmd::Kind::Blt && key == "brush") {
                c.brush = brushRef(args.take("a brush or colour"));
            } else {
                fail("unknown " + word + " option `" + key + "`");
            }
        }
        // Operands are checked after the loop, once all the options are known, because their order
        // on the line is free.
        if (c.source) surface(c.source->name);
        if (c.mask) {
            const SurfaceInfo& m = surface(c.mask->name);
            if (!m.engine || m.bitsPerPixel != 1) fail("a mask is a 1 bpp bitmap");
        }
        // The two colours stand for bits 0 and 1 of the source, so they mean something only at
        // that depth. The screen is recorded with depth 0 and is refused like any other colour
        // surface.
        if (c.monoColours && (!c.source || surface(c.source->name).bitsPerPixel != 1))
            fail("colors applies to a 1 bpp source only");
        const unsigned fg = c.rop4 & 0xFF, bg = (c.rop4 >> 8) & 0xFF;
        // An operand is needed if either half uses it. For 0xAACC the 0xCC half uses the source,
        // while 0xAA leaves the destination alone and uses neither. A `fill` with "rop srccopy"
        // fails just below, as fill has no way to name a source.
        const bool needsSource = gre::rop3UsesSource(fg) || gre::rop3UsesSource(bg);
        const bool needsPattern = gre::rop3UsesPattern(fg) || gre::rop3UsesPattern(bg);
        // What the ROP does not use is left out of the call, as the engine leaves it out.
        if (needsSource && !c.source) fail("the ROP needs a source (src NAME X,Y)");
        if (needsPattern && !c.brush) fail("the ROP needs a brush");
        // Two different halves need something that chooses between them for each pixel: a mask, or
        // a hatch brush, whose lines and gaps do the same. So 0xAACC without either is refused,
        // while 0xCCCC needs nothing.
        if (fg != bg && !c.mask && !(c.brush && brushIsHatch(*c.brush)))
            fail("a ROP4 with different halves needs a mask (mask NAME X,Y)");
        (void)target;
        add(c, text);
    }

    void paint(Args& args, const std::string& text) {
        PaintCmd c;
        c.target = args.take("a target surface");
        surface(c.target);
        c.brush = brushRef(args.take("a brush or colour"));
        while (args.more()) {
            const std::string key = args.take("an option");
            if (key == "clip") {
                clipOption(args, c.clip);
            } else if (key == "rect") {
                c.rect = rect(args.take("a rectangle"), "the rectangle");
            } else if (key == "mix") {
                c.mix = mix(args.take("a mix"));
            } else if (key == "origin") {
                c.origin = point(args.take("a brush origin X,Y"), "the brush origin");
            } else {
                fail("unknown paint option `" + key + "` (rect, clip, mix, origin)");
            }
        }
        add(c, text);
    }

    void textCmd(Args& args, const std::string& text) {
        TextCmd c;
        c.target = args.take("a target surface");
        surface(c.target);
        c.font = args.take("a font");
        needName(fonts_, c.font, "font");
        c.at = point(args.take("a pen position X,Y"), "the pen position");
        // Taken as a whole token because the quotes matter: an unquoted word here is more likely
        // an option written where the string was forgotten.
        const Token& string = args.takeToken("a \"string\"");
        if (!string.quoted) fail("the text must be in double quotes");
        c.text = string.text;
        bool backGiven = false;
        while (args.more()) {
            const std::string key = args.take("an option");
            if (key == "color" || key == "colour") {
                c.colour = colour(args.take("a colour"));
            } else if (key == "opaque") {
                const std::string& v = args.take("box or a rectangle");
                if (v == "box") {
                    c.opaque = TextCmd::Opaque::Box;
                } else {
                    c.opaque = TextCmd::Opaque::Rect;
                    c.opaqueRect = rect(v, "the opaque rectangle");
                }
            } else if (key == "back") {
                c.back = colour(args.take("a colour"));
                backGiven = true;
            } else if (key == "underline") {
                c.underline = true;
            } else if (key == "clip") {
                clipOption(args, c.clip);
            } else if (key == "mix") {
                c.mix = mix(args.take("a mix"));
            } else if (key == "batch") {
                const int64_t n = integer(args.take("a glyph count"), "the batch");
                if (n < 0 || n > 100000) fail("batch must be 0 to 100000");
                c.batch = ULONG(n);
            } else {
                fail("unknown text option `" + key +
                     "` (color, opaque, back, underline, clip, mix, batch)");
            }
        }
        // The opaque rectangle and its colour come as a pair. The test waits until the loop is
        // over, so `back` may stand before or after `opaque`.
        if (c.opaque != TextCmd::Opaque::None && !backGiven)
            fail("an opaque rectangle needs a colour: back COLOUR");
        if (c.opaque == TextCmd::Opaque::None && backGiven)
            fail("back colours the opaque rectangle: give opaque box or opaque RECT");
        add(c, text);
    }

    void line(Args& args, const std::string& text) {
        LineCmd c;
        c.target = args.take("a target surface");
        surface(c.target);
        c.brush = brushRef(args.take("a brush or colour"));
        while (args.more()) {
            const std::string key = args.take("a point or an option");
            if (key == "closed") {
                c.closed = true;
            } else if (key == "dotted") {
                c.dotted = true;
            } else if (key == "mix") {
                c.mix = mix(args.take("a mix"));
            } else if (key == "clip") {
                // Words are compared with the options first; whatever contains a comma is then
                // taken as a point. Points and options may be mixed, and the points keep the order
                // they were written in.
                clipOption(args, c.clip);
            } else if (key.find(',') != std::string::npos) {
                c.points.push_back(point(key, "the point"));
            } else {
                fail("unknown line option `" + key + "` (X,Y points, closed, dotted, mix, clip)");
            }
        }
        if (c.points.size() < 2) fail("a line needs at least two points");
        add(c, text);
    }

    std::string file_;
    std::vector<SourceLine> lines_;
    // The line being handled, for fail and for the steps that add makes. It is 0 until block
    // reaches the first line.
    unsigned line_ = 0;
    Scenario scenario_;
    bool sawMachine_ = false, sawMode_ = false;
    unsigned awayLine_ = 0;
    std::map<std::string, SurfaceInfo> surfaces_;
    // Names alone are enough here, since the definitions travel in the steps. brushKinds_ and
    // patternOf_ below add the two facts about brushes that later checks need.
    std::set<std::string> brushes_, clips_, fonts_;
    DdParseState dd_;
    std::map<std::string, BrushDef::Kind> brushKinds_;
    std::map<std::string, std::string> patternOf_; // pattern brush -> its bitmap
    std::set<std::string> overlays_;
    // Null while parsing. It points at the visitor that the caller of replay owns, so replay
    // clears it before returning.
    const std::function<bool(const Step&)>* sink_ = nullptr;
};

} // namespace

std::optional<Mode> parseMode(std::string_view text) {
    Mode mode;
    // The rate is cut off first, which leaves plain WIDTHxHEIGHTxBPP for the loop. It must be a
    // whole number from 1 to 200; without an @ the default of Mode stays.
    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        unsigned hz = 0;
        const std::string_view rate = text.substr(at + 1);
        const auto [end, ec] = std::from_chars(rate.data(), rate.data() + rate.size(), hz);
        if (ec != std::errc{} || end != rate.data() + rate.size() || hz == 0 || hz > 200)
            return std::nullopt;
        mode.refreshHz = hz;
        text = text.substr(0, at);
    }
    unsigned parts[3] = {};
    for (unsigned i = 0; i < 3; ++i) {
        const size_t x = text.find('x');
        // The first two parts must have an x after them and the third must not, so both "800x600"
        // and "800x600x16x2" are refused. For "800x600x16@75" the loop sees 800, 600 and 16.
        if ((x == std::string_view::npos) != (i == 2)) return std::nullopt;
        const std::string_view part = text.substr(0, x);
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[i]);
        if (ec != std::errc{} || end != part.data() + part.size() || part.empty())
            return std::nullopt;
        text = x == std::string_view::npos ? std::string_view{} : text.substr(x + 1);
    }
    mode.width = parts[0];
    mode.height = parts[1];
    mode.bitsPerPixel = parts[2];
    // Limits the size but not the depth; Parser::mode goes on to accept only 8, 16 and 24 bits.
    // Numbers are plain decimal here, not expressions.
    if (mode.width == 0 || mode.height == 0 || mode.width > 4096 || mode.height > 4096)
        return std::nullopt;
    return mode;
}

namespace {
struct NamedRequest {
    const char* name;
    uint32_t code;
};
// Read in both directions, by requestCode and requestName. Each code appears once, so a code has
// one name; a second name for a code would be understood but never printed.
constexpr NamedRequest kRequests[] = {
    {"set-mode", 0x0023040C},     {"num-modes", 0x00230404},      {"modes", 0x00230400},
    {"current-mode", 0x00230408}, {"reset", 0x00230410},          {"colors", 0x0023041C},
    {"map-memory", 0x00230458},   {"unmap-memory", 0x0023045C},   {"access-ranges", 0x00230460},
    {"free-ranges", 0x00230464},  {"share-memory", 0x00230474},   {"unshare-memory", 0x00230478},
    {"chip-info", 0x00232000},    {"pointer-memory", 0x00232004},
};
} // namespace

// Names from the table come first, then a number, which must have the 0x prefix: a decimal one is
// not understood. "0x" without digits, trailing characters and values beyond 32 bits give no
// result.
std::optional<uint32_t> requestCode(std::string_view name) {
    for (const NamedRequest& r : kRequests)
        if (name == r.name) return r.code;
    if (name.starts_with("0x") || name.starts_with("0X")) {
        uint32_t code = 0;
        const auto [end, ec] =
            std::from_chars(name.data() + 2, name.data() + name.size(), code, 16);
        if (ec == std::errc{} && end == name.data() + name.size() && name.size() > 2) return code;
    }
    return std::nullopt;
}

std::string requestNames() {
    std::string out;
    for (const NamedRequest& r : kRequests)
        out += (out.empty() ? "" : ", ") + std::string(r.name);
    return out;
}

std::string requestName(uint32_t code) {
    for (const NamedRequest& r : kRequests)
        if (r.code == code) return r.name;
    // Large enough: 0x, at most eight digits and the terminating zero take 11 bytes. The form is
    // one that requestCode reads back to the same code.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// Throws a ScenarioError at the first mistake. The result has the settings, the counts and the
// text, but no list of steps; those come from forEachStep or unrolled.
Scenario parseScenario(std::string_view text, const std::string& file) {
    Parser parser(file);
    return parser.parse(text);
}

// Parses the stored text again on every call, with a new Parser, so calls do not affect one
// another and each sees the steps in the same order. The visitor returns false to stop early. A
// scenario without text has no steps.
void Scenario::forEachStep(const std::function<bool(const Step&)>& visit) const {
    if (!source) return;
    Parser parser(file);
    if (!dropped) {
        parser.replay(*source, visit);
        return;
    }
    // A step that is left out counts as handled, so the walk goes on without the visitor seeing
    // it. It has still been parsed: a surface it creates is known to the later lines, which
    // therefore parse as before.
    parser.replay(*source, [&](const Step& step) { return dropped(step) || visit(step); });
}

void Scenario::leaveOut(std::function<bool(const Step&)> drop) {
    // Has to be set before the recount, because forEachStep consults it. It replaces an earlier
    // filter instead of adding to it, and an empty function brings all the steps back.
    dropped = std::move(drop);
    stepCount = drawingSteps = 0;
    forEachStep([&](const Step& step) {
        ++stepCount;
        if (step.drawing()) ++drawingSteps;
        return true;
    });
}

std::vector<Step> Scenario::unrolled() const {
    std::vector<Step> steps;
    // stepCount already allows for steps left out, so it matches the number of steps about to be
    // copied. This holds the whole scenario in memory at once, which forEachStep avoids.
    steps.reserve(stepCount);
    forEachStep([&](const Step& step) {
        steps.push_back(step);
        return true;
    });
    return steps;
}

} // namespace hlv::bench
