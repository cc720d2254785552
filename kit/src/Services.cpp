#include "contract/GlobalAccess.h"

namespace hxkit {
GlobalAccess* gServices = nullptr;
}  // namespace hxkit
