/*
 * Answers the driver's two performance counter calls from the engine's PerfCounter, recording a
 * fault and writing nothing when the result pointer is NULL.
 */
#include "host/gre/perf.h"

#include "ddi/eng.h"
#include "host/gre/gre.h"

using hlv::gre::FaultKind;
using hlv::gre::Gre;

extern "C" void APIENTRY EngQueryPerformanceCounter(LONGLONG* pPerformanceCount) {
    Gre& engine = Gre::require("EngQueryPerformanceCounter");
    // Tested before count() is called, so a rejected call does not add to the query tally.
    if (pPerformanceCount == nullptr) {
        engine.faults().record(FaultKind::BadArgument, "EngQueryPerformanceCounter",
                               "NULL result pointer");
        return;
    }
    *pPerformanceCount = engine.perf().count();
}

extern "C" void APIENTRY EngQueryPerformanceFrequency(LONGLONG* pFrequency) {
    Gre& engine = Gre::require("EngQueryPerformanceFrequency");
    if (pFrequency == nullptr) {
        engine.faults().record(FaultKind::BadArgument, "EngQueryPerformanceFrequency",
                               "NULL result pointer");
        return;
    }
    *pFrequency = hlv::gre::PerfCounter::frequency();
}
