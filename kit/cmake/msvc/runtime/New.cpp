// The replaceable allocation functions over the C run-time's heap, as the
// static part of Microsoft's run-time has them: a failed allocation calls
// the new handler and tries again, or throws std::bad_alloc. They are weak
// definitions, so that a program's own replacements take their place.
#include <malloc.h>
#include <new>

// Behind every form of new stands one of two retry loops, one over malloc and one over
// _aligned_malloc, and each delete goes to the matching free or _aligned_free. A block must
// therefore be released by the family that allocated it, since the two kinds of block are not
// interchangeable. The nothrow forms run the same loops and turn an exception into null.
extern "C" __declspec(dllimport) int __cdecl _callnewh(size_t size);

#define HX_REPLACEABLE __attribute__((weak))

namespace std {
const nothrow_t nothrow{};
}

namespace {
// The loop ends only with a block or an exception. Zero bytes are asked for as one, because
// malloc(0) may return null and that would pass for a failure. A nonzero result of _callnewh means
// a handler ran and may have freed memory, so malloc is worth another try.
void* allocate(size_t size) {
  for (;;) {
    if (void* block = malloc(size == 0 ? 1 : size)) return block;
    if (_callnewh(size) == 0) throw std::bad_alloc();
  }
}

void* allocateAligned(size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* block = _aligned_malloc(size == 0 ? 1 : size, static_cast<size_t>(alignment))) return block;
    if (_callnewh(size) == 0) throw std::bad_alloc();
  }
}

// Catches everything, not just bad_alloc: a new handler may throw a type of its own, and an
// exception leaving a noexcept function would end the program.
template <class Allocate>
void* allocateOrNull(Allocate allocateBlock) noexcept {
  try {
    return allocateBlock();
  } catch (...) {
    return nullptr;
  }
}
}  // namespace

HX_REPLACEABLE void* __cdecl operator new(size_t size) { return allocate(size); }
HX_REPLACEABLE void* __cdecl operator new[](size_t size) { return allocate(size); }
HX_REPLACEABLE void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull([=] { return allocate(size); });
}
HX_REPLACEABLE void* __cdecl operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull([=] { return allocate(size); });
}
HX_REPLACEABLE void __cdecl operator delete(void* block) noexcept { free(block); }
HX_REPLACEABLE void __cdecl operator delete[](void* block) noexcept { free(block); }
// A nothrow delete is called by the compiler, when a constructor throws inside a nothrow new
// expression.
HX_REPLACEABLE void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
HX_REPLACEABLE void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }
HX_REPLACEABLE void __cdecl operator delete(void* block, size_t) noexcept { free(block); }
HX_REPLACEABLE void __cdecl operator delete[](void* block, size_t) noexcept { free(block); }

HX_REPLACEABLE void* __cdecl operator new(size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
HX_REPLACEABLE void* __cdecl operator new[](size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
HX_REPLACEABLE void* __cdecl operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull([=] { return allocateAligned(size, alignment); });
}
HX_REPLACEABLE void* __cdecl operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateOrNull([=] { return allocateAligned(size, alignment); });
}
// The alignment only selects the overload; _aligned_free needs just the pointer.
HX_REPLACEABLE void __cdecl operator delete(void* block, std::align_val_t) noexcept { _aligned_free(block); }
HX_REPLACEABLE void __cdecl operator delete[](void* block, std::align_val_t) noexcept { _aligned_free(block); }
HX_REPLACEABLE void __cdecl operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
HX_REPLACEABLE void __cdecl operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { _aligned_free(block); }
HX_REPLACEABLE void __cdecl operator delete(void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
HX_REPLACEABLE void __cdecl operator delete[](void* block, size_t, std::align_val_t) noexcept { _aligned_free(block); }
