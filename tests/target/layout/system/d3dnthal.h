// Included by the cross compiler's winddi.h and not shipped by Debian; nothing of it is needed.
#pragma once
