/*
 * Keeps one program-wide driver table, built from the linked-in driver on first use and replaced
 * whole by setDefaultDriver.
 */
#include "host/machine/driver.h"

namespace hlv::machine {

namespace {
DriverTable& defaultTable() {
    static DriverTable table = DriverTable::linkedIn();
    return table;
}
} // namespace

DriverTable DriverTable::linkedIn() {
    DriverTable t;
    t.name = "linked-in";
    t.enableDriver = &DrvEnableDriver;
    return t;
}

// The reference stays valid across setDefaultDriver, but then shows the new table.
const DriverTable& defaultDriver() {
    return defaultTable();
}

void setDefaultDriver(DriverTable table) {
    defaultTable() = std::move(table);
}

} // namespace hlv::machine
