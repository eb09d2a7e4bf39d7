// The chip's 64 x 64 two-plane monochrome pointer: its image in video memory, its registers, and
// the small operations the display-control code shares with the pointer entry points.
#pragma once

#include "disp/pdev.h"

// Image layout: 64 rows of 16 bytes (8 AND-mask bytes, then 8 inverted XOR-mask bytes, leftmost
// pixel in the most significant bit), then 1 KB the chip does not read, kept 0.
#define PTR_ROWS 64
#define PTR_ROW_BYTES 16
#define PTR_PLANE_BYTES 8
#define PTR_IMAGE_BYTES 2048

void vPointerEnable(PDEV* ppdev);
void vPointerDisable(PDEV* ppdev);
// Whether the chip shows the pointer now (GR82 bit 0).
BOOL bPointerShown(PDEV* ppdev);
void vPointerSetPosition(PDEV* ppdev, LONG x, LONG y);
void vPointerSetColors(PDEV* ppdev);

// Rebuilds the image from pjPointerSave with the part left of (dx < 0) or above (dy < 0) the
// screen edge cut off; (0, 0) puts back the image as loaded.
void vPointerShiftImage(PDEV* ppdev, LONG dx, LONG dy);

// Loads a monochrome shape into the image; FALSE when the hardware cannot show it.
BOOL bPointerLoadShape(SURFOBJ* pso, SURFOBJ* psoMask, SURFOBJ* psoColor, LONG x, LONG y);
