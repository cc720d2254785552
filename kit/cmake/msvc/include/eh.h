// Wine's eh.h and the handler queries Microsoft's declares there.
#pragma once
// Microsoft's run-time declares these with C linkage, as ucrtbase exports them.
extern "C" {
#include_next <eh.h>
_ACRTIMP terminate_handler __cdecl _get_terminate(void);
_ACRTIMP unexpected_handler __cdecl _get_unexpected(void);
}
