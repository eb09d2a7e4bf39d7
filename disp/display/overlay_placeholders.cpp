// Stand-ins for the two overlay operations display control calls. They belong to the DirectDraw
// overlay, which is not built yet; with no overlay ever shown there is nothing to re-place or to
// switch off. Delete this file when the overlay lands.
#include "disp/display/display.h"

void vOverlayReprogram(PDEV* /*ppdev*/) {}

void vOverlaySecondOff(PDEV* /*ppdev*/) {}
