#include "kit/Services.h"

namespace hxkit {
GlobalAccess* gServices = nullptr;
}  // namespace hxkit
