// Placeholder: the programming loop arrives with the drive protocol.
#include "VKT_BFL1.h"

namespace vulm {

void Reset_Programming() {}
void Programming_Loop() {}

}  // namespace vulm
