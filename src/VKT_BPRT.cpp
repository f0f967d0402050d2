// Placeholder: the direct video writer arrives with the screens.
#include "VKT_BPRT.h"

namespace vulm {

VP vptr;

void VKT_BPRT_Start() { vptr = VP{0, 0}; }
void init_dprint() {}
void dprint(uint8_t, uint8_t, uint8_t, const char*) {}
void NewScreen_PRT() {}
void DirectPrint() {}

}  // namespace vulm
