/*
 * Builds a modelled graphics chip with its bus, miniport and engine, and takes a display driver
 * through its life by calling the entries of its function table. Booting enables the driver, lists
 * modes, makes a device record and brings up its surface; teardown undoes the device steps in
 * reverse. A mode change holds a second device in pending_ beside device_ until it is finished or
 * aborted. Listeners hear of surfaces coming and going, and at most one DirectDraw runtime exists,
 * tied to its device by dhpdev. Failed steps leave their reason in lastError_.
 */
#include "host/machine/machine.h"

#include "host/chip/scanout.h"
#include "host/ddraw/heap.h"
#include "host/machine/drawing.h"
#include "host/platform/png.h"

#include <algorithm>
#include <stdexcept>

namespace hlv::machine {

namespace {

// Any non-null value names the miniport: the driver only passes it back to the engine.
HANDLE const kDriverHandle = reinterpret_cast<HANDLE>(uintptr_t{0x4D50});

constexpr char16_t kDeviceName[] = u"hlvdisp";
constexpr char16_t kDisplayName[] = u"\\\\.\\DISPLAY1";

} // namespace

const char* chipModelName(unsigned chipIndex) {
    switch (miniport::familyOf(chipIndex)) {
    case miniport::ChipFamily::A:
        return "CHIP_A";
    case miniport::ChipFamily::B:
        return "CHIP_B";
    case miniport::ChipFamily::C:
        return "CHIP_C";
    case miniport::ChipFamily::D:
        return "CHIP_D";
    case miniport::ChipFamily::E:
        return "CHIP_E";
    case miniport::ChipFamily::F:
        return "CHIP_F";
    case miniport::ChipFamily::G:
        return "CHIP_G";
    case miniport::ChipFamily::Unrecognised:
        break;
    }
    return "unrecognised";
}

// The structure starts zeroed, so dmDisplayFlags is marked as given with the value 0. Callers that
// want the driver's own choice of mode have to narrow dmFields afterwards, as enablePDEV does.
DEVMODEW makeDevmode(unsigned width, unsigned height, unsigned bitsPerPixel, unsigned refreshHz) {
    DEVMODEW dm{};
    std::copy(std::begin(kDeviceName), std::end(kDeviceName), dm.dmDeviceName);
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmDriverVersion = DM_SPECVERSION;
    dm.dmSize = sizeof(DEVMODEW);
    dm.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                  DM_DISPLAYFREQUENCY | DM_LOGPIXELS;
    dm.dmLogPixels = 96;
    dm.dmBitsPerPel = bitsPerPixel;
    dm.dmPelsWidth = width;
    dm.dmPelsHeight = height;
    dm.dmDisplayFrequency = refreshHz;
    return dm;
}

std::string TeardownReport::text() const {
    std::string out = engine.text();
    // The engine's text may end without a line break; one is added so that the mappings start on
    // their own line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (mappings.empty()) out += "mappings: none left\n";
    for (const std::string& line : mappings)
        out += "mapping: " + line + '\n';
    if (modelFaults.empty()) out += "model faults: none\n";
    for (const std::string& line : modelFaults)
        out += "model fault: " + line + '\n';
    return out;
}

// --- Construction --------------------------------------------------------------------------------

Machine::Activate::Activate(Machine& machine) : engine_(*machine.engine_), bus_(*machine.bus_) {}

// The order of construction matters: the chip needs the clock, the miniport needs the chip, and
// the control channel needs both engine and miniport. A size out of range throws before any of
// them is made.
Machine::Machine(MachineConfig config) : config_(std::move(config)) {
    // Both limits are accepted: 65536 bytes and 67108864 bytes pass, one byte less or more does
    // not.
    if (config_.videoMemoryBytes < (size_t{64} << 10) ||
        config_.videoMemoryBytes > (size_t{64} << 20))
        throw std::invalid_argument("video memory must be 64 KB to 64 MB");

    chip::ChipConfig chipConfig;
    chipConfig.chipIndex = config_.chipIndex;
    chipConfig.revision = config_.revision;
    chipConfig.videoMemoryBytes = config_.videoMemoryBytes;
    chipConfig.panelSizeCode = config_.panelSizeCode;
    chipConfig.tvStandard = config_.tvStandard;

    bus_ = std::make_unique<platform::Bus>(clock_);
    chip_ = std::make_unique<chip::Chip>(chipConfig, clock_);
    chip_->attach(*bus_);
    chip_->engine().setBusyReads(config_.engineBusyReads);
    engine_ = std::make_unique<gre::Gre>();
    engine_->perf().attach(clock_);
    miniport_ = std::make_unique<miniport::Miniport>(*chip_, config_.miniport);
    hDriver_ = kDriverHandle;
    // Ties the handle the driver is given to this miniport, so control requests made with that
    // handle reach the modelled chip.
    channel_ = engine_->ioctl().attach(hDriver_, *miniport_);
    // A poll that asks for the time between its reads is never fast-forwarded.
    chip_->setTimeQueries([this] { return engine_->perf().queries(); });
    // Comes last because Activate dereferences both engine_ and bus_.
    lifetime_ = std::make_unique<Activate>(*this);
}

// Devices are released here, while the chip, engine and miniport members still exist, because the
// driver's disable entries run against them. A half-made device from a mode change goes before the
// current one.
Machine::~Machine() {
    Activate active(*this);
    if (pending_) releaseQuietly(*pending_);
    releaseQuietly(device_);
}

// Returns false so that a failing step can record its reason and return in one statement. A later
// failure replaces the message.
bool Machine::fail(std::string message) {
    lastError_ = std::move(message);
    return false;
}

// Listeners run to completion, in order, before the step goes on. Drawing depends on this to drop
// its mirror before the driver takes the surface away.
void Machine::notify(DeviceEvent event, Device& device) {
    for (const Listener& listener : listeners_)
        listener(event, device);
}

// An index the driver did not supply holds null, like one past the end, so callers test the
// pointer before using it.
PFN Machine::entryPoint(ULONG index) const {
    return index < entries_.size() ? entries_[index] : nullptr;
}

// --- Boot steps ----------------------------------------------------------------------------------

bool Machine::enableDriver() {
    // Later steps call this first, so a repeated call has to succeed without enabling the driver
    // again.
    if (driverEnabled_) return true;
    Activate active(*this);
    DRVENABLEDATA ded{};
    if (config_.driver.enableDriver == nullptr) return fail("no driver to enable");
    if (!config_.driver.enableDriver(DDI_DRIVER_VERSION_NT5_01, sizeof ded, &ded))
        return fail("DrvEnableDriver returned FALSE");
    if (ded.pdrvfn == nullptr || ded.c == 0) return fail("DrvEnableDriver gave no function table");
    // Filled locally and stored after the whole table has passed, so a rejected table leaves
    // entries_ as it was.
    std::array<PFN, INDEX_LAST> table{};
    for (ULONG i = 0; i < ded.c; ++i) {
        const DRVFN& fn = ded.pdrvfn[i];
        // The index is checked before it is used to address the table.
        if (fn.iFunc >= INDEX_LAST || fn.pfn == nullptr)
            return fail("DrvEnableDriver table entry " + std::to_string(i) + " is not valid");
        // A second function for the same index would silently replace the first, so a duplicate is
        // refused.
        if (table[fn.iFunc] != nullptr)
            return fail("DrvEnableDriver table names index " + std::to_string(fn.iFunc) + " twice");
        table[fn.iFunc] = fn.pfn;
    }
    enableData_ = ded;
    entries_ = table;
    driverEnabled_ = true;
    return true;
}

// Asks twice, as the interface expects: a call without a buffer returns the bytes needed, and a
// second call fills the list. The old list is cleared first, so a failure leaves no modes.
bool Machine::getModes() {
    if (!enableDriver()) return false;
    auto fn = entry<PFN_DrvGetModes>(INDEX_DrvGetModes);
    if (fn == nullptr) return fail("the driver has no DrvGetModes");
    Activate active(*this);
    modes_.clear();
    const ULONG bytes = fn(hDriver_, 0, nullptr);
    if (bytes == 0) return fail("DrvGetModes reported no modes");
    // The division rounds down: room for two and a half records makes a list of two, and the
    // driver is told that smaller size.
    std::vector<DEVMODEW> list(bytes / sizeof(DEVMODEW));
    const auto room = static_cast<ULONG>(list.size() * sizeof(DEVMODEW));
    const ULONG written = fn(hDriver_, room, list.data());
    // Without this test the resize below would grow the list with blank modes.
    if (written > room) return fail("DrvGetModes wrote more than it was given");
    list.resize(written / sizeof(DEVMODEW));
    modes_ = std::move(list);
    if (modes_.empty()) return fail("DrvGetModes listed no usable mode");
    return true;
}

bool Machine::enablePDEV() {
    // Four zeros mean that the driver may choose. One nonzero value, such as a width of 800, makes
    // it a specific request in which the other fields count as given too.
    const bool defaultRequest = config_.width == 0 && config_.height == 0 &&
                                config_.bitsPerPixel == 0 && config_.refreshHz == 0;
    DEVMODEW dm =
        makeDevmode(config_.width, config_.height, config_.bitsPerPixel, config_.refreshHz);
    if (defaultRequest) dm.dmFields = DM_LOGPIXELS;
    return enablePDEV(dm);
}

bool Machine::enablePDEV(const DEVMODEW& devmode) {
    return enablePDEVInto(device_, devmode);
}

// Works on a local record and copies it to device on success, so after a refusal device is still
// empty and can be tried again.
bool Machine::enablePDEVInto(Device& device, const DEVMODEW& devmode) {
    if (!enableDriver()) return false;
    if (device.dhpdev != nullptr) return fail("the device record already exists");
    auto fn = entry<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
    if (fn == nullptr) return fail("the driver has no DrvEnablePDEV");
    Activate active(*this);

    Device fresh;
    fresh.devmode = devmode;
    // The engine's handle has to exist before the call because the driver receives it as an
    // argument; a refusal removes it again.
    fresh.hdev = engine_->devices().add();
    // A writable copy of the display name, including its terminator, for a parameter that is not
    // const.
    std::array<WCHAR, std::size(kDisplayName)> name{};
    std::copy(std::begin(kDisplayName), std::end(kDisplayName), name.begin());
    const DHPDEV dhpdev = fn(&fresh.devmode, nullptr, HS_DDI_MAX, fresh.patterns.data(),
                             sizeof(GDIINFO), reinterpret_cast<ULONG*>(&fresh.gdiInfo),
                             sizeof(DEVINFO), &fresh.devInfo, fresh.hdev, name.data(), hDriver_);
    if (dhpdev == nullptr) {
        engine_->devices().remove(fresh.hdev);
        return fail("DrvEnablePDEV refused the mode");
    }
    fresh.dhpdev = dhpdev;
    engine_->devices().bind(fresh.hdev, dhpdev);
    // The driver was given addresses inside fresh, and these end with this function; what it
    // filled in lives on in the copy.
    device = fresh;
    return true;
}

void Machine::completePDEV() {
    completePDEVOf(device_);
}

// A driver without this entry is accepted, and completed then stays false.
void Machine::completePDEVOf(Device& device) {
    auto fn = entry<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV);
    if (fn == nullptr || device.dhpdev == nullptr) return;
    Activate active(*this);
    fn(device.dhpdev, device.hdev);
    device.completed = true;
}

bool Machine::enableSurface() {
    return enableSurfaceOf(device_);
}

bool Machine::enableSurfaceOf(Device& device) {
    if (device.dhpdev == nullptr) return fail("no device record");
    if (device.surfaceEnabled) return fail("the surface is already enabled");
    auto fn = entry<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface);
    if (fn == nullptr) return fail("the driver has no DrvEnableSurface");
    Activate active(*this);
    const HSURF surface = fn(device.dhpdev);
    if (surface == nullptr) return fail("DrvEnableSurface failed");
    // Both fields are set before the listeners run, because Drawing looks the surface up through
    // device.surface.
    device.surface = surface;
    device.surfaceEnabled = true;
    notify(DeviceEvent::SurfaceEnabled, device);
    // A pending device is skipped here; finishModeChange turns DirectDraw on once that device is
    // current. A refusal of DirectDraw does not undo the surface.
    if (config_.directDraw && &device == &device_) enableDirectDraw();
    return true;
}

// Acts on the current device, so during a mode change it switches the old one off or back on, not
// the pending one.
bool Machine::assertMode(bool enable) {
    if (device_.dhpdev == nullptr) return fail("no device record");
    auto fn = entry<PFN_DrvAssertMode>(INDEX_DrvAssertMode);
    if (fn == nullptr) return fail("the driver has no DrvAssertMode");
    Activate active(*this);
    if (!fn(device_.dhpdev, enable ? TRUE : FALSE))
        return fail(std::string("DrvAssertMode(") + (enable ? "TRUE" : "FALSE") + ") failed");
    return true;
}

void Machine::disableSurface() {
    disableSurfaceOf(device_);
}

// DirectDraw stops first, then listeners let go of the surface while it is still valid, then the
// driver disables it. The fields are cleared last because the listeners and the driver call still
// need the record.
void Machine::disableSurfaceOf(Device& device) {
    if (!device.surfaceEnabled) return;
    auto fn = entry<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface);
    if (fn == nullptr) return;
    Activate active(*this);
    disableDirectDrawOf(device);
    notify(DeviceEvent::SurfaceDisabling, device);
    fn(device.dhpdev);
    device.surface = nullptr;
    device.surfaceEnabled = false;
}

void Machine::disablePDEV() {
    disablePDEVOf(device_);
}

void Machine::disablePDEVOf(Device& device) {
    if (device.dhpdev == nullptr) return;
    // The engine never drops a device whose surface is still up.
    disableSurfaceOf(device);
    auto fn = entry<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV);
    Activate active(*this);
    if (fn != nullptr) fn(device.dhpdev);
    // The engine reclaims what belongs to the device while its handle is still registered, so this
    // has to come before the removal.
    engine_->reclaimDevice(device.hdev);
    engine_->devices().remove(device.hdev);
    // The empty record makes a second call return at once and lets enablePDEVInto fill it again.
    device = Device{};
}

// Used on destruction, where nobody reads a result. If the driver was never enabled there is no
// device to take down.
void Machine::releaseQuietly(Device& device) {
    if (!driverEnabled_) return;
    disablePDEVOf(device);
}

// Stops at the first failing step and leaves the earlier ones in place; lastError_ tells which one
// failed.
bool Machine::boot() {
    if (!enableDriver() || !getModes() || !enablePDEV()) return false;
    completePDEV();
    return enableSurface();
}

TeardownReport Machine::shutdown() {
    // Aborting may switch DirectDraw back on for the old device, so it has to come before
    // disablePDEV, which takes both down.
    if (pending_) abortModeChange();
    disablePDEV();
    return report();
}

TeardownReport Machine::report() {
    Activate active(*this);
    TeardownReport result;
    result.engine = engine_->report();
    result.mappings = miniport_->leakReport();
    // Runs before the fault list is read, so that what the check records is part of this report.
    chip_->checkGuards();
    result.modelFaults = chip_->faults();
    for (const std::string& fault : miniport_->faults())
        result.modelFaults.push_back(fault);
    // These come from runtimes that have already gone; the block below adds those of a runtime
    // that still exists. A problem is not listed twice, since it moves here when its runtime is
    // destroyed.
    result.modelFaults.insert(result.modelFaults.end(), runtimeProblems_.begin(),
                              runtimeProblems_.end());
    if (runtime_) {
        result.modelFaults.insert(result.modelFaults.end(), runtime_->problems().begin(),
                                  runtime_->problems().end());
        for (size_t i = 0; runtime_->heap(i) != nullptr; ++i)
            result.modelFaults.insert(result.modelFaults.end(), runtime_->heap(i)->faults().begin(),
                                      runtime_->heap(i)->faults().end());
    }
    return result;
}

// --- Mode change ---------------------------------------------------------------------------------

bool Machine::beginModeChange(const DEVMODEW& devmode) {
    if (!device_.surfaceEnabled) return fail("no enabled device to change the mode of");
    if (pending_) return fail("a mode change is already under way");
    // Noted before DirectDraw goes down, because the runtime that could answer is destroyed by the
    // next step.
    directDrawAcrossChange_ = directDrawOn();
    exclusiveAcrossChange_ = directDrawAcrossChange_ && runtime_->exclusive();
    disableDirectDrawOf(device_);
    if (!assertMode(false)) {
        // The old mode is still in force, so DirectDraw is simply turned on again.
        if (directDrawAcrossChange_) enableDirectDraw();
        return false;
    }
    pending_ = std::make_unique<Device>();
    if (!enablePDEVInto(*pending_, devmode)) {
        // The reason is kept aside because asserting the old mode again may fail and replace
        // lastError_.
        const std::string why = lastError_;
        pending_.reset();
        assertMode(true);
        return fail(why);
    }
    completePDEVOf(*pending_);
    if (!enableSurfaceOf(*pending_)) {
        const std::string why = lastError_;
        // Here the new device already has a driver record, so it needs the full abort; a refused
        // record above needs just a reset of pending_.
        abortModeChange();
        return fail(why);
    }
    return true;
}

bool Machine::resetPDEV() {
    // The driver is handed the old device and the new one together, so this belongs between
    // beginModeChange and finishModeChange.
    if (!pending_ || device_.dhpdev == nullptr) return fail("no mode change under way");
    auto fn = entry<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
    if (fn == nullptr) return fail("the driver has no DrvResetPDEV");
    Activate active(*this);
    if (!fn(device_.dhpdev, pending_->dhpdev)) return fail("DrvResetPDEV refused");
    return true;
}

void Machine::finishModeChange() {
    if (!pending_) return;
    // The old device goes while it is still device_, so Drawing recognises its SurfaceDisabling
    // event and unbinds.
    disablePDEVOf(device_);
    device_ = *pending_;
    pending_.reset();
    // Sent after the record has moved, because Drawing reads the surface from the device it is
    // given and treats that one as current.
    notify(DeviceEvent::ModeChanged, device_);
    if (directDrawAcrossChange_ || config_.directDraw) enableDirectDraw();
    // DirectDraw may have been refused a line earlier, so it is tested again before runtime_ is
    // used.
    if (exclusiveAcrossChange_ && directDrawOn()) runtime_->continueExclusiveMode();
    directDrawAcrossChange_ = exclusiveAcrossChange_ = false;
}

void Machine::abortModeChange() {
    if (!pending_) return;
    // The new device is taken down before the old one is asserted again. The old device kept its
    // record and surface throughout, so it needs no new setup apart from DirectDraw.
    disablePDEVOf(*pending_);
    pending_.reset();
    if (device_.dhpdev != nullptr) {
        assertMode(true);
        if (directDrawAcrossChange_) enableDirectDraw();
        if (exclusiveAcrossChange_ && directDrawOn()) runtime_->continueExclusiveMode();
    }
    directDrawAcrossChange_ = exclusiveAcrossChange_ = false;
}

// Runs the whole change in one go. Callers that need to act while both devices exist call the
// separate steps instead.
bool Machine::changeMode(const DEVMODEW& devmode) {
    if (!beginModeChange(devmode)) return false;
    if (!resetPDEV()) {
        const std::string why = lastError_;
        abortModeChange();
        return fail(why);
    }
    finishModeChange();
    return true;
}

// --- DirectDraw ----------------------------------------------------------------------------------

std::unique_ptr<ddraw::Runtime> Machine::makeRuntime(Device& device) {
    ddraw::RuntimeContext context;
    context.dhpdev = device.dhpdev;
    context.entries.getDirectDrawInfo =
        entry<PFN_DrvGetDirectDrawInfo>(INDEX_DrvGetDirectDrawInfo);
    context.entries.enableDirectDraw = entry<PFN_DrvEnableDirectDraw>(INDEX_DrvEnableDirectDraw);
    context.entries.disableDirectDraw =
        entry<PFN_DrvDisableDirectDraw>(INDEX_DrvDisableDirectDraw);
    context.videoMemory = chip_->vram();
    // The runtime gets a token that keeps an Activate alive for as long as it is held. The
    // function captures this, so the runtime must not outlive the machine.
    context.enter = [this] { return std::static_pointer_cast<void>(std::make_shared<Activate>(*this)); };
    return std::make_unique<ddraw::Runtime>(std::move(context));
}

ddraw::Runtime::State Machine::enableDirectDraw() {
    if (!device_.surfaceEnabled) {
        fail("no enabled surface for DirectDraw");
        return ddraw::Runtime::State::Off;
    }
    if (runtime_ && runtimeOwner_ != device_.dhpdev) disableDirectDrawOf(device_);
    // An existing runtime is enabled again rather than rebuilt. A new one is marked with its
    // device's dhpdev, which disableDirectDrawOf compares.
    if (!runtime_) {
        runtime_ = makeRuntime(device_);
        runtimeOwner_ = device_.dhpdev;
    }
    Activate active(*this);
    const ddraw::Runtime::State state = runtime_->enable();
    // Off is the one state recorded as a failure; the caller gets the state itself in either case.
    if (state == ddraw::Runtime::State::Off) fail("the driver refused DirectDraw");
    return state;
}

bool Machine::directDrawOn() const {
    return runtime_ && runtime_->enabled();
}

void Machine::disableDirectDraw() {
    disableDirectDrawOf(device_);
}

void Machine::disableDirectDrawOf(Device& device) {
    // The owner test lets a pending device be taken down without touching a runtime that belongs
    // to another device.
    if (!runtime_ || runtimeOwner_ != device.dhpdev) return;
    Activate active(*this);
    runtime_->disable();
    // Copied after disable, so that problems found while stopping are included, and before the
    // reset that destroys the lists.
    runtimeProblems_.insert(runtimeProblems_.end(), runtime_->problems().begin(),
                            runtime_->problems().end());
    for (size_t i = 0; runtime_->heap(i) != nullptr; ++i)
        runtimeProblems_.insert(runtimeProblems_.end(), runtime_->heap(i)->faults().begin(),
                                runtime_->heap(i)->faults().end());
    runtime_.reset();
    runtimeOwner_ = nullptr;
}

// The pointer belongs to the runtime and ends with it, so callers should fetch it again after
// DirectDraw has been off.
ddraw::RectHeap* Machine::offscreenHeap() {
    return directDrawOn() ? runtime_->heap(0) : nullptr;
}

// --- Drawing -------------------------------------------------------------------------------------

Drawing& Machine::drawing() {
    // Made on first use, at whatever stage the machine is; the constructor catches up with a
    // surface that is already enabled.
    if (!drawing_) drawing_ = std::make_unique<Drawing>(*this);
    return *drawing_;
}

// --- Pictures ------------------------------------------------------------------------------------

SURFOBJ* Machine::primarySurface() {
    // During a mode change this is still the old device's surface, until finishModeChange moves
    // the new record in.
    if (device_.surface == nullptr) return nullptr;
    gre::Surface* surface = engine_->surfaces().find(device_.surface);
    return surface != nullptr ? surface->obj() : nullptr;
}

// The picture is scanned out of the chip model, not copied from the primary surface, so it
// reflects the chip's state.
platform::RgbImage Machine::takePicture() const {
    return chip::scanOutPanel(*chip_);
}

bool Machine::writePicture(const std::filesystem::path& path, std::string* error) const {
    return platform::writePng(takePicture(), path, error);
}

platform::RgbImage Machine::takePicture(chip::Output output) const {
    return chip::scanOut(*chip_, output);
}

bool Machine::writePicture(chip::Output output, const std::filesystem::path& path,
                           std::string* error) const {
    return platform::writePng(takePicture(output), path, error);
}

std::vector<chip::Output> Machine::activeOutputs() const {
    return chip::activeOutputs(*chip_);
}

} // namespace hlv::machine
