// The compiler intrinsics Microsoft's library headers use: clang's own.
#pragma once
#include <intrin.h>
