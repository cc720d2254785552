// Wine's windef.h makes "inline" a macro for Microsoft's compiler, which
// Microsoft's C++ library headers refuse; C++ has the keyword.
#pragma once
#include_next <windef.h>
#ifdef __cplusplus
#undef inline
#endif
