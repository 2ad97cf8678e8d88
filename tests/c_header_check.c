/* Compiled as C: the public header must need nothing from C++. Also compiled
 * for 32-bit Windows with stdcall as the default convention: the exports and
 * a host's callbacks must still meet as IFF_CALL says. */
#include "iff.h"

_Static_assert(sizeof(IffImageDescription) == 16, "the description is 16 bytes");

int16_t(IFF_CALL* const bmpline_checked_open)(const void*, uint16_t,
                                              IffImageDescription*) = IFFOPEN;

static int16_t IFF_CALL hostClose(int16_t stream) { return (int16_t)(stream - stream); }

const IffStreamProcs bmpline_checked_procs = {0, hostClose, 0, 0, 0};
