// Placeholder: the probe and the question arrive with the IDE devices.
#include "VKT_BHRD.h"

#include "platform/platform.h"

namespace vulm {

void VKT_BHRD_Start() {}
void CheckIDE_Devices() {}
void Check_for_ATAPI(int16_t) {}
int16_t SelectATAPI_Device() {
  for (;;) {
    int key = getch();
    if (key == 27) exit(0);
    if (key >= '0' && key <= '7') return static_cast<int16_t>(key - '0');
  }
}

}  // namespace vulm
