// The driver a machine runs, as a table of what the engine may reach without knowing how the
// driver was built: its DrvEnableDriver (everything else comes from the DRVFN table it returns
// and from the DirectDraw entry points and callbacks). Either the driver linked into this
// program, or a driver image loaded from a DLL (host/pe, 32-bit hosts) which the table keeps
// alive.
#pragma once

#include "ddi/ddraw.h"
#include "ddi/gdi.h"

#include <memory>
#include <string>

namespace hlv::machine {

struct DriverTable {
    std::string name; // "linked-in", or the DLL's path
    PFN_DrvEnableDriver enableDriver = nullptr;
    // What must outlive every machine running this table (a loaded image); may be empty.
    std::shared_ptr<void> keepAlive;

    // The driver compiled into this program.
    static DriverTable linkedIn();
};

// The table every MachineConfig starts with: linked-in unless a program chose another.
const DriverTable& defaultDriver();
void setDefaultDriver(DriverTable table);

} // namespace hlv::machine
