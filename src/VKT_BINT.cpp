// Placeholder: the IRQ 15 hook arrives with the IDE devices.
#include "VKT_BINT.h"

namespace vulm {

volatile int16_t NumberOfIDE_Interrupts;

void VKT_BINT_Start() { NumberOfIDE_Interrupts = 0; }
void RedirectIDE_Interrupt() {}
void Old_IDE_Interrupt() {}
void New_IDE_func() {}

}  // namespace vulm
