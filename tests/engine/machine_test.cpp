// The engine slots of a booted notebook: the device record as surface enable left it (slots,
// scratch area, stride, memory size from the miniport), drawing random cases straight through the
// slots against the graphics engine's renderer.
#include "host/machine/machine.h"
#include "tests/engine/cases.h"

namespace hlv::engine_test {
namespace {

struct MachineCase {
    const char* name;
    unsigned chipIndex, revision, bitsPerPixel;
};

void PrintTo(const MachineCase& c, std::ostream* os) {
    *os << c.name;
}

const MachineCase kMachines[] = {
    {"ChipB_8bpp", 2, 0, 8},           {"ChipB_24bpp", 3, 0, 24},
    {"ChipC_16bpp", 5, 0, 16},         {"ChipD_rev16_24bpp", 6, 16, 24},
    {"ChipD_rev17_24bpp", 6, 17, 24},  {"ChipD_rev17_16bpp", 6, 17, 16},
    {"ChipF_8bpp", 8, 0, 8},           {"ChipG_24bpp", 9, 0, 24},
    {"Unrecognised_16bpp", 11, 0, 16},
};

class EngineOnMachine : public ::testing::TestWithParam<MachineCase> {};

TEST_P(EngineOnMachine, SlotsMatchTheReferenceAfterBoot) {
    const MachineCase& mc = GetParam();
    machine::MachineConfig config;
    config.withChip(mc.chipIndex, mc.revision).withMode(800, 600, mc.bitsPerPixel);
    config.engineBusyReads = 2;
    machine::Machine m(config);
    ASSERT_TRUE(m.boot()) << m.lastError();
    PDEV* p = m.pdev();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->pjScratch, p->pjVram + p->cjVideoMemory - 2048);

    machine::Machine::Activate on(m);
    const LONG xOrg = p->xDstOrg, yOrg = p->yDstOrg;
    EXPECT_GT(runRandomCases(p, m.chip(), p->cjVideoMemory - 2048, 10, mc.chipIndex * 31 + 7), 0);
    p->xDstOrg = xOrg;
    p->yDstOrg = yOrg;
}

INSTANTIATE_TEST_SUITE_P(Notebooks, EngineOnMachine, ::testing::ValuesIn(kMachines),
                         [](const ::testing::TestParamInfo<MachineCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace hlv::engine_test
