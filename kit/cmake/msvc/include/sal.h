// Wine's source annotations and the few more Microsoft's library headers
// use; all of them mean nothing to the compiler here.
#pragma once
#include_next <sal.h>
#define _Analysis_assume_(expression)
#define _Field_z_
#define _Guarded_by_(lock)
#define _Inout_bytecount_(size)
#define _Pre_satisfies_(condition)
