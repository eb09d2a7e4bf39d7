// An engine made current for the duration of one test.
#pragma once

#include "ddi/eng.h"
#include "host/gre/gre.h"

#include <gtest/gtest.h>

namespace hlv::gre::test {

class EngineTest : public ::testing::Test {
  protected:
    Gre engine;
    Gre::Scope current{engine};

    size_t faults(FaultKind kind) { return engine.faults().count(kind); }
    size_t faultCount() { return engine.faults().all().size(); }
};

} // namespace hlv::gre::test
