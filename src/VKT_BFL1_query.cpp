// Placeholder: the version query arrives with the drive protocol.
#include "VKT_BFL1.h"

namespace vulm {

void Reset_Query() {}
void Query_Drive_Version() {}
void Show_Versions(const char*) {}

}  // namespace vulm
