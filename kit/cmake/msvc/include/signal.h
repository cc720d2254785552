// Wine's signal.h and the type Microsoft's declares there.
#pragma once
#include_next <signal.h>
typedef int sig_atomic_t;
