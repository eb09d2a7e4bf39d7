// Cost of running the driver image instead of the linked-in driver: the time per trapped port
// read (fixture image, one `in al,dx` per loop), against the same read through the host's
// primitive, and the demo scenario on both drivers with its trap counts.
//   bench_trap_rate FIXTURE_DIR DRIVER.dll [reads] [demo runs]
#include "ddi/hwaccess.h"
#include "host/pe/driver.h"
#include "host/pe/image.h"
#include "host/pe/trap.h"
#include "host/platform/bus.h"
#include "tools/hlvbench/cli.h"
#include "tools/hlvbench/runner.h"
#include "tools/hlvbench/scenario.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The device does no work of its own: a read returns the low byte of the port number, so port
// 0x3DA gives 0xDA, and writes are dropped. The timings below therefore measure the way to the
// device rather than the device.
class Ports final : public hlv::platform::PortDevice {
  public:
    uint8_t portRead(uint16_t port) override { return static_cast<uint8_t>(port); }
    void portWrite(uint16_t, uint8_t) override {}
};

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FIXTURE_DIR DRIVER.dll [reads] [demo runs]\n", argv[0]);
        return 2;
    }
    const unsigned long reads = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 200000;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;

    hlv::platform::Clock clock;
    hlv::platform::Bus bus(clock);
    Ports ports;
    // The mapping is held in a variable declared after the bus and the ports, so it is destroyed
    // before either of them.
    auto mapping = bus.mapPorts(ports);
    hlv::platform::BusGuard current(bus);

    std::string error;
    static const hlv::pe::Service none[] = {{"EngAllocMem", nullptr, 12},
                                            {"EngQueryPerformanceCounter", nullptr, 4}};
    auto image = hlv::pe::Image::load(std::filesystem::path(argv[1]) / "fixture.dll", none, &error);
    if (!image) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Declared after the image it refers to, so it ends first. It has to be in place before the
    // fixture's loop executes its first port read.
    hlv::pe::TrapScope traps(*image);
    using Loop = ULONG(APIENTRY*)(USHORT, ULONG);
    auto loop = reinterpret_cast<Loop>(image->exportAddress("FixtureInLoop"));

    auto start = Clock::now();
    // The volatile sink makes the result count as used, so the compiler cannot drop the work being
    // timed. The direct loop gathers its reads in a plain local and touches the sink once, which
    // keeps volatile accesses out of that loop.
    volatile ULONG sink = loop(0x3DA, reads);
    const double trapped = seconds(start);
    start = Clock::now();
    ULONG sum = 0;
    for (unsigned long i = 0; i < reads; ++i)
        sum += READ_PORT_UCHAR(HLV_PORT8(0x3DA));
    sink = sink + sum;
    const double direct = seconds(start);
    std::printf("port read, trapped:            %8.3f us each (%lu reads)\n",
                trapped * 1e6 / double(reads), reads);
    std::printf("port read, host primitive:     %8.3f us each\n", direct * 1e6 / double(reads));
    // The overhead subtracts the direct time, while the rate uses the whole trapped time. With
    // 200000 reads taking 0.4 s trapped and 0.02 s direct, this prints 1.9 us per access and
    // 500000 accesses/s.
    std::printf("trap overhead:                 %8.3f us per access, %.0f accesses/s\n",
                (trapped - direct) * 1e6 / double(reads), double(reads) / trapped);

    auto table = hlv::pe::loadDriver(argv[2], &error);
    if (!table) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const hlv::bench::Scenario demo =
        hlv::bench::parseScenario(hlv::bench::kDesktopScenario, "desktop.hlv");
    hlv::bench::RunOptions options;
    options.out = std::filesystem::temp_directory_path() / "hlv-trap-rate";
    options.log = nullptr;
    options.progress = false;
    for (const bool image_run : {false, true}) {
        options.driver = image_run ? *table : hlv::machine::DriverTable::linkedIn();
        // The counts are taken before and after the runs and subtracted, so the traps of the port
        // loop above are left out. The division by the runs is in integers: 1003 traps over 5 runs
        // print as 200.
        const hlv::pe::TrapCounts before = hlv::pe::trapCounts();
        start = Clock::now();
        bool passed = true;
        // The call stands to the left of && so that a failed run does not stop the later ones from
        // executing. The time is divided by the full number of runs, which holds only if each of
        // them took place.
        for (int i = 0; i < runs; ++i)
            passed = hlv::bench::runScenario(demo, options).passed() && passed;
        const double each = seconds(start) / runs;
        const hlv::pe::TrapCounts after = hlv::pe::trapCounts();
        std::printf("demo on the %-10s %8.3f ms per run, %llu accesses trapped per run%s\n",
                    image_run ? "image:" : "linked-in:", each * 1e3,
                    static_cast<unsigned long long>((after.total() - before.total()) / runs),
                    passed ? "" : " (FAILED)");
    }
    // Both drivers' runs share this directory, so it can go only after the second pass.
    std::filesystem::remove_all(options.out);
    return 0;
}
