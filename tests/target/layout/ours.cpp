// The numbers of the driver's interface headers.
#include "ddi/gdi.h"
#include "ddi/video.h"

#include "emit.h"

void vLayout() {
#include "records.h"
}
