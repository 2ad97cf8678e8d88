/* Compiled as C: the public header must need nothing from C++. */
#include "iff.h"

_Static_assert(sizeof(IffImageDescription) == 16, "the description is 16 bytes");

int16_t (*const bmpline_checked_open)(const void*, uint16_t, IffImageDescription*) = IFFOPEN;
