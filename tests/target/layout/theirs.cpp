// The numbers of the cross compiler's own interface headers.
#include <windows.h>
#include <winddi.h>
#include <ntddvdeo.h>

#include "emit.h"

void vLayout() {
#include "records.h"
}
