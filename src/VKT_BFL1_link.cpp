// Placeholder: the link check arrives with the IDE devices.
#include "VKT_BFL1.h"

namespace vulm {

void Link_Check() {}

}  // namespace vulm
