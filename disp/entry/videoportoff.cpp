// vVideoPortOff: stops video-port capture before every mode set. It belongs to the video port
// (disp/videoport/), which is not built yet; until then it lives here, and the video port takes it
// over together with its saved-lock state.
#include "disp/hooks.h"
#include "disp/hw.h"

void vVideoPortOff(PDEV* /*ppdev*/) {
    // The capture registers sit behind both GR09 and GR0A; the locks are put back as found.
    BYTE jGR09 = HwReadGR(0x09);
    HwWriteGR(0x09, BYTE(jGR09 | HLV_EXT_UNLOCK));
    BYTE jGR0A = HwReadGR(0x0A);
    HwWriteGR(0x0A, BYTE(jGR0A | 0x20));

    HwWriteSR(0x08, 0x00);

    HwWriteGR(0x0A, jGR0A);
    HwWriteGR(0x09, jGR09);
}
