// Calls with the records DirectDraw (or a caller of the kernel interface) may hand over: the
// unlock bracket around every video-port register access on every return path, bad records
// refused before anything is touched, and the kernel-mode callbacks' answers.
#include "rig.h"

#include <cstring>
#include <functional>

namespace hlv::vptest {
namespace {

// An entry counts when it is in SR at 0x08 to 0x1F, both ends included, or in Block at exactly
// 0x2004. Reads and writes count alike, because the write flag is not looked at.
bool isPortAccess(const chip::TraceEntry& e) {
    return (e.space == TraceSpace::SR && e.index >= 0x08 && e.index <= 0x1F) ||
           (e.space == TraceSpace::Block && e.index == 0x2004);
}

// Checks one call's trace: no video-port access outside unlock .. restore, the locks put back
// as found. Returns the number of port accesses.
size_t checkBracket(chip::Chip& c, uint8_t gr09, uint8_t gr0a) {
    const std::vector<chip::TraceEntry>& trace = c.trace();
    // unlockAt equal to trace.size() means no unlock seen. No index can exceed that, so a port
    // access without an unlock fails the EXPECT_GT below.
    size_t accesses = 0, unlockAt = trace.size(), restoreAt = 0;
    std::vector<uint8_t> grWrites09, grWrites0A;
    for (size_t i = 0; i < trace.size(); ++i) {
        const chip::TraceEntry& e = trace[i];
        // This holds for each entry of the trace, not just for port accesses.
        EXPECT_FALSE(e.locked) << "locked access to index " << std::hex << e.index;
        if (e.space == TraceSpace::GR && e.write && e.index == 0x0A) {
            // The first GR 0x0A write with bit 0x20 set is the unlock, while restoreAt follows
            // each write to that register and ends at the last. With writes of 0x20 at entry 2 and
            // 0x00 at entry 9, the bracket runs from 2 to 9.
            if ((e.value & 0x20) && unlockAt == trace.size()) unlockAt = i;
            restoreAt = i;
        }
        if (isPortAccess(e)) {
            ++accesses;
            EXPECT_GT(i, unlockAt) << "access before the unlock";
        }
    }
    if (accesses == 0) {
        // A call that leaves the port alone may still touch other registers, but it must not have
        // opened the lock.
        EXPECT_TRUE(trace.empty() || unlockAt == trace.size()) << "unlocked for nothing";
    } else {
        // If the unlock is never followed by another GR 0x0A write, restoreAt is the unlock
        // itself, so the port accesses after it fail here. That is how a return path without its
        // restore shows up.
        for (size_t i = restoreAt; i < trace.size(); ++i)
            EXPECT_FALSE(isPortAccess(trace[i])) << "access after the restore";
    }
    // The caller passes the values it put in before the call, so a restore that writes some fixed
    // value instead of the one found is noticed.
    EXPECT_EQ(c.reg(RegFile::GR, 0x09), gr09);
    EXPECT_EQ(c.reg(RegFile::GR, 0x0A), gr0a);
    return accesses;
}

// The rows run in table order on one port and one surface, and each meets the state the rows
// before it left: capture is running up to "stop", the two "while stopped" rows need it off, and
// "destroy running" has to be last because the port is gone afterwards.
TEST(VideoPortRecords, EveryRegisterAccessIsInsideTheUnlockOnEveryPath) {
    VpRig r;
    ASSERT_TRUE(r.up);
    Surface* s = r.target(320, 120);
    ASSERT_NE(s, nullptr);
    VideoPortObject* port = nullptr;
    ASSERT_EQ(r.vp->create(portDesc(320, 120, true), &port), DD_OK);
    const DDVIDEOPORTINFO good = captureInfo(rect(0, 0, 320, 120), 160, 120);
    DDVIDEOPORTINFO inverted = good;
    // The left edge, 300, lies to the right of the right edge, 20.
    inverted.rCrop = rect(300, 0, 20, 120);
    DDVIDEOPORTINFO far = good;
    // The output is 160 wide, so with an origin of 200 it would end at 360 on a surface 320 wide.
    far.dwOriginX = 200;
    struct Call {
        const char* name;
        std::function<CallResult()> run;
        bool touches; // reaches the registers
    } calls[] = {
        {"start", [&] { return r.vp->start(port, good, yuy2Format(), {s}); }, true},
        {"update", [&] { return r.vp->start(port, good, yuy2Format(), {s}, true); }, true},
        {"start refused: inverted crop",
         [&] { return r.vp->start(port, inverted, yuy2Format(), {s}); }, false},
        {"start refused: outside the surface",
         [&] { return r.vp->start(port, far, yuy2Format(), {s}); }, false},
        {"start refused: format",
         [&] {
             DDPIXELFORMAT pf = yuy2Format();
             // The flags and the 16 bits stay as for YUY2, so the FourCC is the one thing there is
             // to refuse.
             pf.dwFourCC = FOURCC_UYVY;
             return r.vp->start(port, good, pf, {s});
         },
         false},
        {"flip", [&] { return r.vp->flip(port, s); }, true},
        {"flip status", [&] { return r.vp->flipStatus(0); }, true},
        {"field", [&] { return r.vp->field(port).call; }, true},
        {"line", [&] { return r.vp->line(port); }, true},
        {"sync begin", [&] { return r.vp->waitSync(port, DDVPWAIT_BEGIN, 50); }, true},
        {"sync end", [&] { return r.vp->waitSync(port, DDVPWAIT_END, 50); }, true},
        {"signal", [&] { return r.vp->signal(port).call; }, true},
        {"stop", [&] { return r.vp->stop(port); }, true},
        {"field while stopped", [&] { return r.vp->field(port).call; }, true},
        {"sync while stopped", [&] { return r.vp->waitSync(port, DDVPWAIT_BEGIN, 5); }, true},
        {"bandwidth",
         [&] {
             DDVIDEOPORTBANDWIDTH bw{};
             return r.vp->bandwidth(port, DDVPB_OVERLAY, &bw);
         },
         false},
        {"destroy running",
         [&] {
             // The "stop" row has ended the capture, so it is started again for destroy to meet a
             // running one.
             EXPECT_EQ(r.vp->start(port, good, yuy2Format(), {s}).hr, DD_OK);
             // Drops the entries of the start just made. Without this its accesses would count as
             // destroy's, and the row would pass even if destroy touched nothing.
             r.chip().clearTrace();
             return r.vp->destroy(port);
         },
         true},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // Locked as found, so an access outside the bracket would show as a locked one.
        r.chip().setReg(RegFile::GR, 0x09, 0x00);
        r.chip().setReg(RegFile::GR, 0x0A, 0x00);
        r.chip().clearTrace();
        r.chip().setTracing(true);
        // The result is dropped on purpose: refused and accepted calls go through the same check,
        // which looks at the trace alone.
        c.run();
        r.chip().setTracing(false);
        const size_t accesses = checkBracket(r.chip(), 0x00, 0x00);
        // Works both ways: a call expected to stay off the registers fails if it reaches them, and
        // a call expected to use them fails if it does not, so the bracket check cannot pass on an
        // empty trace.
        EXPECT_EQ(accesses != 0, c.touches);
    }
    EXPECT_EQ(r.port().registers().on, false) << "destroy stopped the capture";
    // Create and vVideoPortOff (through GetDriverInfo) bracket alike.
    for (int i = 0; i < 2; ++i) {
        r.chip().setReg(RegFile::GR, 0x09, 0x00);
        r.chip().setReg(RegFile::GR, 0x0A, 0x00);
        r.chip().clearTrace();
        r.chip().setTracing(true);
        if (i == 0) {
            VideoPortObject* again = nullptr;
            EXPECT_EQ(r.vp->create(portDesc(320, 120, true), &again), DD_OK);
        } else {
            r.rt->getDriverInfo(GUID_VideoPortCallbacks, sizeof(DD_VIDEOPORTCALLBACKS));
        }
        r.chip().setTracing(false);
        EXPECT_GT(checkBracket(r.chip(), 0x00, 0x00), 0u);
    }
}

// Refused records: handled with the error, nothing written to the registers or the driver's
// state, and no capture lands outside the target surface (the heap around it is fenced).
TEST(VideoPortRecords, BadRecordsAreRefusedBeforeAnythingIsTouched) {
    VpRig r;
    ASSERT_TRUE(r.up);
    chip::VideoSource source;
    source.width = 320;
    source.height = 120;
    r.port().setSource(source);
    // The surface is exactly the size of the 160x120 output below, so moving the origin by a
    // single line already puts the capture outside.
    Surface* s = r.target(160, 120);
    ASSERT_NE(s, nullptr);
    VideoPortObject* port = nullptr;
    ASSERT_EQ(r.vp->create(portDesc(320, 120, true), &port), DD_OK);
    const GUID unknown = {0xABCDEF01, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    VPORTREC* pvr = pvrVideoPort();
    // Taken after create, so it holds the port as created but not started. Each refused call must
    // leave these bytes as they are.
    const VPORTREC saved = *pvr;

    const DDVIDEOPORTINFO good = captureInfo(rect(0, 0, 320, 120), 160, 120);
    PDD_SURFACE_INT list[1] = {&s->intf};
    // A list pointer that is null and a valid list whose first entry is null are separate cases,
    // so both are tried.
    PDD_SURFACE_INT nullList[1] = {nullptr};
    struct Row {
        const char* name;
        // The edit works on copies of good records made anew for each row, so a row differs from a
        // valid start just by what its edit changes.
        std::function<void(DD_VIDEOPORT_LOCAL&, DDVIDEOPORTINFO&, DD_UPDATEVPORTDATA&)> edit;
        HRESULT want;
    } rows[] = {
        {"port ID 2", [](auto& p, auto&, auto&) { p.ddvpDesc.dwVideoPortID = 2; },
         DDERR_VIDEONOTACTIVE},
        {"port ID 0xFFFFFFFF", [](auto& p, auto&, auto&) { p.ddvpDesc.dwVideoPortID = 0xFFFFFFFF; },
         DDERR_VIDEONOTACTIVE},
        {"field width 0",
         [](auto& p, auto& i, auto&) {
             p.ddvpDesc.dwFieldWidth = 0;
             // With the crop flag left on, the 320-wide rectangle would still be in force beside
             // the zero field width.
             i.dwVPFlags &= ~DWORD(DDVP_CROP);
         },
         DDERR_INVALIDPARAMS},
        {"inverted crop", [](auto&, auto& i, auto&) { i.rCrop = rect(0, 100, 320, 20); },
         DDERR_INVALIDPARAMS},
        {"prescale above the crop", [](auto&, auto& i, auto&) { i.dwPrescaleWidth = 400; },
         DDERR_INVALIDPARAMS},
        {"NULL surface list", [](auto&, auto&, auto& d) { d.lplpDDSurface = nullptr; },
         DDERR_INVALIDPARAMS},
        {"NULL first surface", [&](auto&, auto&, auto& d) { d.lplpDDSurface = nullList; },
         DDERR_INVALIDPARAMS},
        {"autoflip count 0",
         [](auto&, auto& i, auto& d) {
             i.dwVPFlags |= DDVP_AUTOFLIP;
             d.dwNumAutoflip = 0;
         },
         DDERR_INVALIDPARAMS},
        {"origin outside the surface", [](auto&, auto& i, auto&) { i.dwOriginY = 1; },
         DDERR_INVALIDPARAMS},
        {"origin far outside", [](auto&, auto& i, auto&) { i.dwOriginX = 0x7FFFFFFF; },
         DDERR_INVALIDPARAMS},
        {"RGB 8 bits",
         [](auto&, auto& i, auto&) {
             // Static because the record keeps a pointer to it that is read after this lambda has
             // returned.
             static DDPIXELFORMAT pf = rgb565Format();
             pf.dwRGBBitCount = 8;
             i.lpddpfInputFormat = &pf;
         },
         DDERR_INVALIDPIXELFORMAT},
    };
    // The heap around the surface: a pattern that a stray capture would overwrite.
    auto vram = r.chip().vram();
    // The fence begins right after the visible screen, whose size is its lines times the pitch in
    // bytes.
    const size_t heapStart = size_t(r.pdev().cyVisible) * size_t(r.pdev().lDelta);
    // The values step by 7 modulo 256 (3, 10, 17 from i = 0), so neighbouring bytes differ and a
    // stray write is unlikely to match what was there.
    for (size_t i = heapStart; i < vram.size() - 4096; ++i)
        vram[i] = uint8_t(i * 7 + 3);
    // Covers the same range as the fill, so fence[k] belongs to vram[heapStart + k].
    const std::vector<uint8_t> fence(vram.begin() + heapStart, vram.end() - 4096);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DD_VIDEOPORT_LOCAL local = port->local;
        DDVIDEOPORTINFO info = good;
        DDPIXELFORMAT input = yuy2Format();
        info.lpddpfInputFormat = &input;
        DD_UPDATEVPORTDATA d{};
        d.lpVideoPort = &local;
        d.lplpDDSurface = list;
        d.lpVideoInfo = &info;
        d.dwFlags = DDRAWI_VPORTSTART;
        d.dwNumAutoflip = 1;
        // Runs after the defaults are filled in, so that an edit such as an autoflip count of 0 is
        // not overwritten by them.
        row.edit(local, info, d);
        r.chip().clearTrace();
        r.chip().setTracing(true);
        const CallResult c = r.vp->updateRaw(d);
        r.chip().setTracing(false);
        // A refusal still counts as handled; the reason is in hr.
        EXPECT_EQ(c.result, DWORD(DDHAL_DRIVER_HANDLED));
        EXPECT_EQ(c.hr, row.want);
        // Stricter than checkBracket: no traced access of any kind is allowed, so even an unlock
        // and restore around nothing would fail.
        EXPECT_TRUE(r.chip().trace().empty()) << r.chip().trace().size() << " accesses";
        EXPECT_EQ(std::memcmp(pvr, &saved, sizeof saved), 0) << "driver state changed";
        // Create and destroy with the same IDs and an unknown type.
        if (local.ddvpDesc.dwVideoPortID > 1) {
            DD_CREATEVPORTDATA cr{};
            cr.lpDDVideoPortDesc = &local.ddvpDesc;
            cr.lpVideoPort = &local;
            EXPECT_EQ(r.vp->callbacks().CreateVideoPort(&cr), DWORD(DDHAL_DRIVER_HANDLED));
            EXPECT_EQ(cr.ddRVal, DDERR_VIDEONOTACTIVE);
            DD_DESTROYVPORTDATA de{};
            de.lpVideoPort = &local;
            EXPECT_EQ(r.vp->callbacks().DestroyVideoPort(&de), DWORD(DDHAL_DRIVER_HANDLED));
            EXPECT_EQ(de.ddRVal, DDERR_VIDEONOTACTIVE);
            DD_CANCREATEVPORTDATA cc{};
            cc.lpDDVideoPortDesc = &local.ddvpDesc;
            EXPECT_EQ(r.vp->callbacks().CanCreateVideoPort(&cc), DWORD(DDHAL_DRIVER_HANDLED));
            EXPECT_EQ(cc.ddRVal, DDERR_VIDEONOTACTIVE);
            EXPECT_EQ(std::memcmp(pvr, &saved, sizeof saved), 0);
        }
    }
    {
        DD_VIDEOPORT_LOCAL local = port->local;
        // Port 1 is a valid ID and has not been created, which leaves the type GUID as the reason
        // for the refusal.
        local.ddvpDesc.dwVideoPortID = 1;
        local.ddvpDesc.VideoPortType.guidTypeID = unknown;
        DD_CREATEVPORTDATA cr{};
        cr.lpDDVideoPortDesc = &local.ddvpDesc;
        cr.lpVideoPort = &local;
        EXPECT_EQ(r.vp->callbacks().CreateVideoPort(&cr), DWORD(DDHAL_DRIVER_HANDLED));
        EXPECT_EQ(cr.ddRVal, DDERR_INVALIDDIRECTDRAWGUID);
        EXPECT_EQ(pvr->bVpCreated[1], 0);
        VideoPortObject* none = nullptr;
        DDVIDEOPORTDESC desc = portDesc(320, 120, true, 1, unknown);
        EXPECT_EQ(r.vp->create(desc, &none), DDERR_INVALIDDIRECTDRAWGUID);
    }
    // Fields go by with nothing started: the fence is intact. Then a start at the surface's
    // last fitting origin: only the surface changes.
    r.advanceFields(4);
    r.chip().syncVideoPort();
    EXPECT_TRUE(std::equal(fence.begin(), fence.end(), vram.begin() + heapStart));
    // 60 + 100 = 160 and 20 + 100 = 120, so the capture ends exactly on the surface's right and
    // bottom edges. This shows that the limit itself is accepted.
    DDVIDEOPORTINFO edge = captureInfo(rect(0, 0, 320, 120), 100, 100);
    edge.dwOriginX = 60;
    edge.dwOriginY = 20;
    ASSERT_EQ(r.vp->start(port, edge, yuy2Format(), {s}).hr, DD_OK);
    r.advanceFields(4);
    r.chip().syncVideoPort();
    const size_t sBegin = size_t(s->global.fpVidMem) - heapStart;
    // Counts whole lines of lPitch bytes, so any padding at the end of a line is treated as part
    // of the surface.
    const size_t sEnd = sBegin + size_t(s->global.lPitch) * s->global.wHeight;
    size_t changed = 0;
    for (size_t i = 0; i < fence.size(); ++i) {
        // A captured byte that happens to equal the pattern is skipped here, so changed is a lower
        // bound on what was written.
        if (vram[heapStart + i] == fence[i]) continue;
        ++changed;
        EXPECT_TRUE(i >= sBegin && i < sEnd) << "byte " << i - sBegin << " from the surface";
        // One stray byte is enough to fail; going on could print a message for each byte of a
        // misplaced picture.
        if (!(i >= sBegin && i < sEnd)) break;
    }
    // Without a changed byte the loop above would have proved nothing, since a capture that never
    // ran also leaves the fence intact.
    EXPECT_GT(changed, 0u);
    EXPECT_TRUE(r.chip().faults().empty());
}

// SyncSurfaceData and SyncVideoPortData, fetched through GetDriverInfo, on live records.
TEST(VideoPortRecords, KernelCallbacksReportTheAddresses) {
#if HLV_I386
    static_assert(sizeof(DD_SYNCSURFACEDATA) == 44);
#endif
    // The first SyncVideoPortData of a freshly loaded driver, in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VpRig fresh;
            ddraw::KernelClient k(*fresh.rt);
            const auto before = k.syncVideoPort(nullptr);
            std::exit(before.call.result == DDHAL_DRIVER_HANDLED && before.data.dwOriginOffset == 0
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");

    VpRig r;
    ASSERT_TRUE(r.up);
    ddraw::KernelClient k(*r.rt);
    ASSERT_TRUE(k.available());
    ASSERT_TRUE(k.caps().has_value());
    EXPECT_EQ(k.caps()->dwCaps, 0x13Bu);
    // A surface at 0x180000 (its records as the kernel side keeps them) and a live one.
    Surface at;
    // This surface does not come from the heap. Its offset is made up, and just the global record
    // and the link to it are filled in.
    at.global.fpVidMem = 0x180000;
    at.global.lPitch = 1024;
    at.local.lpGbl = &at.global;
    const auto s1 = k.syncSurface(&at);
    EXPECT_EQ(s1.call.result, DWORD(DDHAL_DRIVER_HANDLED));
    EXPECT_EQ(s1.call.hr, DD_OK);
    EXPECT_EQ(s1.data.dwSurfaceOffset, 0x180000u);
    EXPECT_EQ(s1.data.dwOverlayOffset, 0x180000u);
    EXPECT_EQ(s1.data.fpLockPtr, 0xA5A5A5A5u);
    // The surface's pitch is 1024, yet -1 is expected: the answer gives the offsets and leaves the
    // pitch out.
    EXPECT_EQ(s1.data.lPitch, -1);
    EXPECT_EQ(s1.data.dwDriverReserved1, 0x11111111u);
    EXPECT_EQ(s1.data.dwDriverReserved4, 0x22222222u);
    Surface* live = r.target(320, 240);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(k.syncSurface(live).data.dwSurfaceOffset, DWORD(live->global.fpVidMem));

    // After a start at 0x100000 with origin (0, 0): the start register's 2-byte units.
    Surface target;
    target.global.fpVidMem = 0x100000;
    target.global.lPitch = 640;
    target.global.wWidth = 320;
    target.global.wHeight = 240;
    target.local.lpGbl = &target.global;
    target.local.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_VIDEOPORT;
    // Start gets its surfaces through intf, so the chain from intf to local to global has to be
    // complete.
    target.intf.lpLcl = &target.local;
    VideoPortObject* port = nullptr;
    ASSERT_EQ(r.vp->create(portDesc(320, 240, false), &port), DD_OK);
    ASSERT_EQ(
        r.vp->start(port, captureInfo(rect(0, 0, 320, 240), 320, 240), yuy2Format(), {&target}).hr,
        DD_OK);
    const auto p1 = k.syncVideoPort(port);
    EXPECT_EQ(p1.call.hr, DD_OK);
    // 0x100000 bytes are 0x80000 units of 2 bytes.
    EXPECT_EQ(p1.data.dwOriginOffset, 0x80000u);
    EXPECT_EQ(p1.data.dwHeight, 0x12345678u);
    ASSERT_EQ(r.vp->flip(port, live).hr, DD_OK);
    // The offset follows the flip at once; the test does not move the clock to the next field
    // first.
    EXPECT_EQ(k.syncVideoPort(port).data.dwOriginOffset, DWORD(live->global.fpVidMem / 2));
    r.vp->destroy(port);
}

} // namespace
} // namespace hlv::vptest
