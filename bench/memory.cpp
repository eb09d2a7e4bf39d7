// hlvmemory N: N 1×1 solid fills on the screen through the bench's path (the engine's dispatch,
// the path log around the driver, the chip model), then the process's peak resident memory. The
// bench's own records must not grow with N.
#include "host/gre/brush.h"
#include "host/gre/dispatch.h"
#include "host/machine/machine.h"
#include "host/machine/paths.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace hlv;
    const long long calls = argc > 1 ? std::atoll(argv[1]) : 1000000;
    machine::Machine m;
    if (!m.boot()) {
        std::fprintf(stderr, "hlvmemory: the notebook did not boot: %s\n", m.lastError().c_str());
        return 1;
    }
    machine::PathLog paths(m);
    gre::Dispatcher dispatcher(paths.functions(), m.engine().surfaces());
    gre::Brush brush = gre::Brush::solid(0xF81F);
    POINTL org{0, 0};
    for (long long i = 0; i < calls; ++i) {
        RECTL r{LONG(i % 1000), LONG(i / 1000 % 700), LONG(i % 1000) + 1, LONG(i / 1000 % 700) + 1};
        if (!dispatcher.bitBlt(m.primarySurface(), nullptr, nullptr, nullptr, nullptr, &r, nullptr,
                               nullptr, brush.obj(), &org, 0xF0F0)) {
            std::fprintf(stderr, "hlvmemory: fill %lld failed\n", i);
            return 1;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld fills, %llu engine commands, peak resident %ld KB\n", calls,
                static_cast<unsigned long long>(m.chip().engine().commandCount()), usage.ru_maxrss);
    return 0;
}
