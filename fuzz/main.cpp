// The libFuzzer program of one target (HLV_FUZZ_TARGET names it). A finding prints itself and
// the calls that led to it, then aborts, so the fuzzer keeps the input as a reproducer.
#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>

#ifndef HLV_FUZZ_TARGET
#error "HLV_FUZZ_TARGET must name the target"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<hlv::fuzz::Target> target = hlv::fuzz::makeTarget(HLV_FUZZ_TARGET);
    const hlv::fuzz::Result r = target->run({data, size});
    if (!r.ok()) {
        std::fprintf(stderr, "hlv-fuzz %s: finding\n%s", HLV_FUZZ_TARGET, r.text().c_str());
        std::abort();
    }
    return 0;
}
