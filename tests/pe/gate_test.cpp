// The instruction-form gate on its negative control and on the driver image.
#include "gate.h"

#include <gtest/gtest.h>

namespace hlv::pe::test {
namespace {

// Puts one finding on each line, for the failure messages; the result is empty when nothing was
// unknown.
std::string describe(const GateResult& r) {
    std::string out;
    for (const GateFinding& f : r.unknown)
        out += f.address + ": " + f.bytes + "  " + f.text + "  (" + f.source + ")\n";
    return out;
}

TEST(Gate, FailsOnFormsTheDecoderDoesNotKnow) {
    const std::string text = disassemble(HLV_OBJDUMP, HLV_FIXTURE_DIR "/gate_bad.dll");
    ASSERT_FALSE(text.empty());
    const GateResult r = runGate(text, "ddi/hwaccess.h");
    EXPECT_GE(r.portInstructions, 2u);
    EXPECT_GE(r.primitiveAccesses, 3u);
    // With at least two port instructions and three accesses seen, exactly two unknowns means that
    // other forms in the fixture did decode. The size is asserted first because the checks below
    // index the list, which keeps the order of the disassembly.
    ASSERT_EQ(r.unknown.size(), 2u) << describe(r);
    EXPECT_NE(r.unknown[0].text.find("out"), std::string::npos) << describe(r);
    EXPECT_EQ(r.unknown[0].bytes, "ef");
    EXPECT_NE(r.unknown[1].text.find("add"), std::string::npos) << describe(r);
    // These bytes add 1 to the memory at 8(%eax), a read and a write in one instruction.
    EXPECT_EQ(r.unknown[1].bytes, "83 40 08 01");
}

#ifdef HLV_DRIVER_DEBUG_DLL
TEST(Gate, TheDriverImageUsesOnlyDecodedForms) {
    const std::string text = disassemble(HLV_OBJDUMP, HLV_DRIVER_DEBUG_DLL);
    ASSERT_FALSE(text.empty());
    const GateResult r = runGate(text, "ddi/hwaccess.h");
    // Without these two counts, a listing in which nothing was recognised would also leave the
    // unknown list empty and pass.
    EXPECT_GT(r.portInstructions, 0u);
    EXPECT_GT(r.primitiveAccesses, 0u);
    EXPECT_TRUE(r.unknown.empty()) << describe(r);
    if (r.unknown.empty())
        std::printf("gate: %u port instructions, %u register-block accesses, all decoded\n",
                    r.portInstructions, r.primitiveAccesses);
}

// The gate reads the build with source lines; it speaks for the shipped image only if both hold
// the same code.
TEST(Gate, TheBuildWithSourceLinesHoldsTheShippedCode) {
    const std::vector<std::string> shipped = codeOf(disassemble(HLV_OBJDUMP, HLV_DRIVER_DLL));
    const std::vector<std::string> lines = codeOf(disassemble(HLV_OBJDUMP, HLV_DRIVER_DEBUG_DLL));
    // Two failed disassemblies would both be empty and compare equal, so a minimum size is
    // required first.
    ASSERT_GT(shipped.size(), 1000u);
    ASSERT_EQ(shipped.size(), lines.size());
    for (size_t i = 0; i < shipped.size(); ++i)
        ASSERT_EQ(shipped[i], lines[i]) << "instruction " << i;
}
#endif

} // namespace
} // namespace hlv::pe::test
