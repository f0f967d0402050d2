// Placeholder: the firmware file check arrives with the frame routines.
#include "firmware_check.h"

namespace vulm {

bool Check_Firmware_File(const char*, FirmwareProblem*) { return true; }

}  // namespace vulm
