// The allocation functions as Microsoft's run-time declares them; the kit's
// run-time sources define the replaceable ones over malloc and free.
#pragma once
#include <vcruntime.h>

namespace std {
// A type of its own, without implicit conversion from size_t, so that an alignment cannot be taken
// for the size in the delete overloads below.
enum class align_val_t : size_t {};
struct nothrow_t {
  // Being explicit, it keeps an empty {} argument from turning into a nothrow_t and selecting a
  // nothrow overload.
  explicit nothrow_t() = default;
};
extern const nothrow_t nothrow;
}  // namespace std

[[nodiscard]] __declspec(allocator) void* __cdecl operator new(size_t size);
// Reports failure by returning null, where the form without nothrow_t throws std::bad_alloc.
[[nodiscard]] __declspec(allocator) void* __cdecl operator new(size_t size, const std::nothrow_t&) noexcept;
[[nodiscard]] __declspec(allocator) void* __cdecl operator new[](size_t size);
[[nodiscard]] __declspec(allocator) void* __cdecl operator new[](size_t size, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block) noexcept;
// A delete expression does not choose this form; it runs when a constructor throws after the
// matching nothrow new.
void __cdecl operator delete(void* block, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* block) noexcept;
void __cdecl operator delete[](void* block, const std::nothrow_t&) noexcept;
// The size has to be the one requested from operator new for this block.
void __cdecl operator delete(void* block, size_t size) noexcept;
void __cdecl operator delete[](void* block, size_t size) noexcept;
// The compiler selects the aligned forms for types whose alignment exceeds the default of operator
// new. Their blocks have to go back through the aligned deletes, as they may be allocated in a
// different way.
[[nodiscard]] __declspec(allocator) void* __cdecl operator new(size_t size, std::align_val_t alignment);
[[nodiscard]] __declspec(allocator) void* __cdecl operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept;
[[nodiscard]] __declspec(allocator) void* __cdecl operator new[](size_t size, std::align_val_t alignment);
[[nodiscard]] __declspec(allocator) void* __cdecl operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, std::align_val_t alignment) noexcept;
void __cdecl operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept;
void __cdecl operator delete[](void* block, std::align_val_t alignment) noexcept;
void __cdecl operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept;
void __cdecl operator delete(void* block, size_t size, std::align_val_t alignment) noexcept;
void __cdecl operator delete[](void* block, size_t size, std::align_val_t alignment) noexcept;

#ifndef __PLACEMENT_NEW_INLINE
#define __PLACEMENT_NEW_INLINE
// Allocates nothing, so the caller provides storage that is large enough and suitably aligned for
// the object. The macro around the pair keeps another header that uses the same guard from
// defining it twice.
[[nodiscard]] inline void* __cdecl operator new(size_t, void* where) noexcept { return where; }
// Called when a constructor throws during placement new; the storage belongs to the caller, so
// there is nothing to free.
inline void __cdecl operator delete(void*, void*) noexcept {}
#endif
#ifndef __PLACEMENT_VEC_NEW_INLINE
#define __PLACEMENT_VEC_NEW_INLINE
[[nodiscard]] inline void* __cdecl operator new[](size_t, void* where) noexcept { return where; }
inline void __cdecl operator delete[](void*, void*) noexcept {}
#endif
