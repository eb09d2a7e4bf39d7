// The system's video-port side, as the display driver meets it: the video-port callbacks and
// capabilities fetched through GetDriverInfo, video-port objects (DD_VIDEOPORT_LOCAL with their
// description, info, surface list and autoflip count) driven through CanCreate, Create, Update,
// Flip, the queries and Destroy, and the kernel-mode client that synchronises with surfaces and
// ports through the kernel callbacks. Written from the published interface; it never looks at
// the chip.
//
//   - The capabilities are asked for before the first CanCreateVideoPort (the driver's limits
//     come from that answer).
//   - create(): CanCreateVideoPort, then CreateVideoPort; NOTHANDLED with DD_OK means the driver
//     accepts and the runtime keeps the object. A refusal is its ddRVal from a handled call.
//   - start()/update(): the target surfaces become the port's surface list (lplpDDSurface,
//     dwNumAutoflip of them) and DDSCAPS_VIDEOPORT is set on them, as the system does for
//     surfaces attached to a port.
//   - runAutoflip(): the kernel side's autoflip, per field: wait for the port's vertical sync
//     to begin (WaitForVideoPortSync), then FlipVideoPort to the next surface of the list.
//   - A surface a port writes is let go of before it is destroyed: the port is stopped and the
//     surface leaves its list.
//   - Ports are destroyed before DirectDraw is disabled; after that the object only answers
//     available() false and may outlive the runtime.
#pragma once

#include "ddi/ddraw.h"
#include "host/ddraw/runtime.h"

#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace hlv::ddraw {

struct VideoPortObject {
    DD_VIDEOPORT_LOCAL local{};
    DDPIXELFORMAT input{};
    std::vector<Surface*> targets;
    std::vector<PDD_SURFACE_INT> list;
    size_t current = 0; // index into targets the capture was last pointed at
    bool running = false;
};

struct CallResult {
    DWORD result = 0;
    HRESULT hr = DDERR_GENERIC;
};

class VideoPortRuntime {
  public:
    // Fetches the callbacks and the capabilities through GetDriverInfo.
    explicit VideoPortRuntime(Runtime& runtime);
    // Destroys the ports still made.
    ~VideoPortRuntime();
    VideoPortRuntime(const VideoPortRuntime&) = delete;
    VideoPortRuntime& operator=(const VideoPortRuntime&) = delete;

    bool available() const { return available_; }
    const DD_VIDEOPORTCALLBACKS& callbacks() const { return callbacks_; }
    const DDVIDEOPORTCAPS& caps() const { return caps_; }
    Runtime& runtime() { return runtime_; }

    // CanCreate then Create. The last CanCreate answer is in lastCanCreate().
    HRESULT create(const DDVIDEOPORTDESC& desc, VideoPortObject** out);
    CallResult lastCanCreate() const { return lastCanCreate_; }
    CallResult destroy(VideoPortObject* port);

    // Start (DDRAWI_VPORTSTART) or update (DDRAWI_VPORTUPDATE) onto these surfaces.
    CallResult start(VideoPortObject* port, const DDVIDEOPORTINFO& info, const DDPIXELFORMAT& input,
                     std::vector<Surface*> targets, bool update = false);
    CallResult stop(VideoPortObject* port);
    // The raw update call, with a record the caller built (for refusal tests).
    CallResult updateRaw(DD_UPDATEVPORTDATA& data);

    CallResult flip(VideoPortObject* port, Surface* target);
    CallResult flipStatus(FLATPTR surface);
    struct Field {
        CallResult call;
        BOOL even = FALSE;
    };
    Field field(VideoPortObject* port);
    CallResult line(VideoPortObject* port, DWORD* lineOut = nullptr);
    CallResult waitSync(VideoPortObject* port, DWORD flags, DWORD timeoutMs);
    struct Signal {
        CallResult call;
        DWORD status = 0;
    };
    Signal signal(VideoPortObject* port);
    CallResult bandwidth(VideoPortObject* port, DWORD flags, DDVIDEOPORTBANDWIDTH* out);
    std::vector<DDPIXELFORMAT> inputFormats(VideoPortObject* port);
    std::vector<DDPIXELFORMAT> outputFormats(VideoPortObject* port, const DDPIXELFORMAT& input);
    std::vector<DDVIDEOPORTCONNECT> connectInfo();

    // Autoflip for `fields` fields: each waits for the next vertical sync of the source, then
    // flips to the next target. Returns the flips made.
    unsigned runAutoflip(VideoPortObject* port, unsigned fields, DWORD timeoutMs = 100);

    const std::list<std::unique_ptr<VideoPortObject>>& ports() const { return ports_; }

  private:
    // One call into the driver, the machine current: the record's result starts as an error
    // the driver must overwrite.
    template <typename Fn, typename Data> CallResult call(Fn fn, Data& d) {
        auto scope = runtime_.enterDriver();
        d.ddRVal = DDERR_GENERIC;
        CallResult c;
        c.result = fn(&d);
        c.hr = d.ddRVal;
        return c;
    }
    void destroyAll();
    void release(const std::vector<Surface*>& chain);
    Runtime& runtime_;
    DD_DIRECTDRAW_LOCAL localDD_{};
    bool available_ = false;
    bool detached_ = false; // DirectDraw was disabled: the runtime is not touched again
    DD_VIDEOPORTCALLBACKS callbacks_{};
    DDVIDEOPORTCAPS caps_{};
    CallResult lastCanCreate_{};
    std::list<std::unique_ptr<VideoPortObject>> ports_;
};

// The kernel-mode side: its callbacks and capabilities come through GetDriverInfo.
class KernelClient {
  public:
    explicit KernelClient(Runtime& runtime);
    bool available() const { return available_; }
    const DD_KERNELCALLBACKS& callbacks() const { return callbacks_; }
    std::optional<DDKERNELCAPS> caps() const { return caps_; }

    // Records built from live objects; the reserved words are prefilled so a write shows.
    struct SurfaceSync {
        CallResult call;
        DD_SYNCSURFACEDATA data{};
    };
    SurfaceSync syncSurface(Surface* surface);
    struct PortSync {
        CallResult call;
        DD_SYNCVIDEOPORTDATA data{};
    };
    PortSync syncVideoPort(VideoPortObject* port);

  private:
    Runtime& runtime_;
    DD_DIRECTDRAW_LOCAL localDD_{};
    bool available_ = false;
    DD_KERNELCALLBACKS callbacks_{};
    std::optional<DDKERNELCAPS> caps_;
};

// The reference of a capture: the field picture the crop and prescale asked for, from the
// source's own words (see host/chip/videoport.h for the sampling), as 2-byte words per pixel,
// row after row.
struct CaptureRequest {
    unsigned x0 = 0, y0 = 0, width = 0, height = 0; // the crop in field pixels and lines
    unsigned outWidth = 0, outHeight = 0;           // the prescaled size (= the crop: none)
    bool yuy2 = true;
};
// `word(x, line)` gives the source's 2 bytes for pixel x of line `line` of the field.
std::vector<uint16_t> referenceCapture(const CaptureRequest& request,
                                       const std::function<uint16_t(unsigned, unsigned)>& word);

} // namespace hlv::ddraw
