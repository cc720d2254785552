// Memory of the child process that runs a check: its peak, and the limit
// under which hostile input is handed to a plug-in, so that an allocation
// sized from an unchecked count fails the check instead of the machine.
//
// Plain builds measure the peak resident memory (getrusage on POSIX,
// GetProcessMemoryInfo on Windows) and, on POSIX, cap the address space a
// little above the bound. Under AddressSanitizer the shadow memory makes
// both meaningless; there the allocator's own limit (max_allocation_size_mb,
// set by the parent in ASAN_OPTIONS) stops an oversized allocation with a
// report.
#pragma once

#include <cstdint>
#include <string>

namespace host::validate {

// True in builds with AddressSanitizer.
bool UnderAddressSanitizer();

// Peak resident memory of this process so far, in bytes; 0 when it cannot
// be told or does not mean anything (AddressSanitizer).
uint64_t PeakMemory();

// Lets this process grow by at most about `bytes` more; nothing under
// AddressSanitizer or where the platform has no such limit.
void LimitGrowth(uint64_t bytes);

// What the parent adds to a child's environment so that its allocator
// refuses single allocations above `bytes` (empty when not needed).
std::string AllocatorLimitOptions(uint64_t bytes);

// Runs a leak check of the whole process where LeakSanitizer is there;
// true when it found leaked memory (its report goes to standard error).
bool SanitizerFindsLeaks();
// Turns the leak report at the exit of a child off (the checks count what
// matters themselves).
void QuietLeaksAtExit();

}  // namespace host::validate
