/*
 * Turns the text objdump prints into two checks on machine code. runGate parses a listing into
 * instructions, each carrying the source line last announced above it, then picks out the port
 * instructions and the primitives' memory accesses and tries them on the trap's decoder. codeOf
 * reduces a listing to instruction text, with addresses blanked, so that two builds can be
 * compared entry by entry. Both work on the string that disassemble returns.
 */
#include "gate.h"

#include "host/pe/trap.h"

#include <cstdio>
#include <cctype>
#include <memory>
#include <sstream>

namespace hlv::pe::test {

namespace {

// Skips operand-size and repeat prefixes, then tests the opcode byte: E4 to E7 are IN and OUT with
// an immediate port, EC to EF take the port from DX, and 6C to 6F are the string forms. So 66 EF
// matches on EF, while empty input or prefixes alone give false.
bool isPortOpcode(const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < b.size() && (b[i] == 0x66 || b[i] == 0xF3 || b[i] == 0xF2))
        ++i;
    if (i >= b.size()) return false;
    const uint8_t op = b[i];
    return (op >= 0xE4 && op <= 0xE7) || (op >= 0xEC && op <= 0xEF) || (op >= 0x6C && op <= 0x6F);
}

} // namespace

std::string disassemble(const std::string& objdump, const std::string& file) {
    // Error output is discarded and the exit status is not examined, so a failed run shows up only
    // in the returned text.
    const std::string command = "'" + objdump + "' -d -l '" + file + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Blanks every run of 7 or 8 hex digits (an address in the image) standing alone.
std::string blankAddresses(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t j = i;
        while (j < text.size() && isHex(text[j]))
            ++j;
        // The digits after "0x" count as standing alone although an x precedes them:
        // "0x6e401000(%eax)" becomes "0x@(%eax)", while the 30 in "0x30(%edx)" is too short and
        // stays, so a changed field offset still shows.
        const bool alone = (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                            (i >= 2 && text.compare(i - 2, 2, "0x") == 0)) &&
                           (j == text.size() || !std::isalnum(static_cast<unsigned char>(text[j])));
        if (j - i >= 7 && j - i <= 8 && alone) {
            out += '@';
            i = j;
        } else if (j > i) {
            out.append(text, i, j - i);
            i = j;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

std::vector<std::string> codeOf(const std::string& disassembly) {
    std::vector<std::string> code;
    std::istringstream in(disassembly);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab1 = line.find('\t');
        if (tab1 == std::string::npos || tab1 == 0 || line[tab1 - 1] != ':') continue;
        const size_t tab2 = line.find('\t', tab1 + 1);
        // A line without a second tab only continues the bytes of the instruction before it and
        // has no text to compare.
        if (tab2 == std::string::npos) continue;
        code.push_back(blankAddresses(line.substr(tab2 + 1)));
    }
    return code;
}

GateResult runGate(const std::string& disassembly, const std::string& primitivesFile) {
    struct Instruction {
        std::string address, text, source;
        std::vector<uint8_t> bytes;
    };
    std::vector<Instruction> all;
    std::istringstream in(disassembly);
    std::string line, source;
    while (std::getline(in, line)) {
        // A symbol starts ("6e401000 <_name>:"): what follows has no source until a line says so.
        if (!line.empty() && line.back() == ':' && line.find(" <") != std::string::npos) {
            source.clear();
            continue;
        }
        // Source lines look like "/path/file.h:54" (possibly with " (discriminator N)").
        if (!line.empty() && line[0] == '/') {
            source = line.substr(0, line.find(' '));
            continue;
        }
        // Instructions: "  ae:\t89 42 30             \tmov    %eax,0x30(%edx)"; objdump
        // continues the bytes of a long one on lines without a mnemonic.
        const size_t tab1 = line.find('\t');
        if (tab1 == std::string::npos || tab1 == 0 || line[tab1 - 1] != ':') continue;
        const size_t tab2 = line.find('\t', tab1 + 1);
        std::istringstream hs(
            line.substr(tab1 + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab1 - 1));
        std::vector<uint8_t> bytes;
        std::string byte;
        while (hs >> byte)
            bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
        if (tab2 == std::string::npos) {
            // The bytes must be complete before the second pass, which compares their count with
            // the decoded length.
            if (!all.empty())
                all.back().bytes.insert(all.back().bytes.end(), bytes.begin(), bytes.end());
            continue;
        }
        std::string address = line.substr(0, tab1 - 1);
        address.erase(0, address.find_first_not_of(' '));
        all.push_back(Instruction{address, line.substr(tab2 + 1), source, bytes});
    }

    GateResult result;
    for (const Instruction& i : all) {
        // Dropping the line number leaves a path to match by its ending: "/src/ddi/hwaccess.h:54"
        // matches "ddi/hwaccess.h" wherever the tree lies. An instruction with no source matches
        // no primitive.
        const std::string file = i.source.substr(0, i.source.rfind(':'));
        const bool inPrimitive = file.size() >= primitivesFile.size() &&
                                 file.compare(file.size() - primitivesFile.size(),
                                              primitivesFile.size(), primitivesFile) == 0;
        const std::string mnemonic = i.text.substr(0, i.text.find(' '));
        // Stack operands (the primitives' own arguments) and address arithmetic touch no chip.
        const bool memory = i.text.find('(') != std::string::npos && mnemonic != "lea" &&
                            mnemonic.rfind("nop", 0) != 0 &&
                            i.text.find("(%esp") == std::string::npos;
        const bool port = isPortOpcode(i.bytes);
        // Port instructions count whatever source they come from; memory accesses count only
        // inside the primitives.
        if (!port && !(inPrimitive && memory)) continue;
        (port ? result.portInstructions : result.primitiveAccesses)++;
        Decoded d;
        // A decoded length that differs from objdump's byte count is treated as an unknown form
        // too.
        if (decode(i.bytes.data(), i.bytes.size(), &d) == nullptr || d.length != i.bytes.size()) {
            std::string hexText;
            for (uint8_t b : i.bytes)
                hexText += (hexText.empty() ? "" : " ") + hexBytes(&b, 1);
            result.unknown.push_back(GateFinding{i.address, hexText, i.text, i.source});
        }
    }
    return result;
}

} // namespace hlv::pe::test
