// A test program's main that makes the driver DLL every machine's driver before the tests run:
// the same tests then play on the image that ships instead of the linked-in driver.
#include "host/pe/driver.h"
#include "host/pe/trap.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    auto table = hlv::pe::loadDriver(HLV_DRIVER_DLL, &error);
    if (!table) {
        std::fprintf(stderr, "cannot load the driver: %s\n", error.c_str());
        return 1;
    }
    hlv::machine::setDefaultDriver(*table);
    const int status = RUN_ALL_TESTS();
    // The run must really have gone through the image: its hardware accesses were trapped.
    const hlv::pe::TrapCounts traps = hlv::pe::trapCounts();
    std::printf("driver image %s: %llu port reads, %llu port writes, %llu register reads, %llu "
                "register writes trapped\n",
                HLV_DRIVER_DLL, static_cast<unsigned long long>(traps.portReads),
                static_cast<unsigned long long>(traps.portWrites),
                static_cast<unsigned long long>(traps.registerReads),
                static_cast<unsigned long long>(traps.registerWrites));
    if (traps.portWrites == 0) {
        std::fprintf(stderr, "no access of the image was trapped: the tests did not run it\n");
        return 1;
    }
    return status;
}
