// The definitions of the compiler's support library that Microsoft's C++
// library headers build on, over Wine's C run-time headers.
#pragma once
#include <corecrt.h>
#include <vadefs.h>
#include <_mbstatet.h>

#define _VCRT_COMPILER_PREPROCESSOR 1
#ifdef _MSVC_LANG
// _MSVC_LANG gives the standard in use even where __cplusplus stays at 199711L for compatibility,
// so it is preferred when defined.
#define _HX_CPLUSPLUS _MSVC_LANG
#else
#define _HX_CPLUSPLUS __cplusplus
#endif
#ifndef _HAS_CXX17
// Compares with the value of the standard before: 201703 gives 1 here and 0 for _HAS_CXX20. A
// value defined by the build beforehand is kept.
#define _HAS_CXX17 (_HX_CPLUSPLUS > 201402L)
#endif
#ifndef _HAS_CXX20
#define _HAS_CXX20 (_HX_CPLUSPLUS > 201703L)
#endif
#ifndef _HAS_CXX23
#define _HAS_CXX23 (_HX_CPLUSPLUS > 202002L)
#endif
#define _CRT_PACKING 8
#define _HAS_EXCEPTIONS 1
#define _VCRTIMP __declspec(dllimport)
#ifndef _CRTIMP2
#define _CRTIMP2
#endif
#define _CRTIMP2_IMPORT __declspec(dllimport)
// Follows _CRTIMP2, which is empty unless the build defines it.
#define _MRTIMP2 _CRTIMP2
#define _PGLOBAL
#define _CRT_SATELLITE_1 __declspec(dllimport)
#define _CRT_SATELLITE_2 __declspec(dllimport)
#define _CRT_SATELLITE_CODECVT_IDS __declspec(dllimport)
#define _CRT_SATELLITE_CODECVT_IDS_NOIMPORT
#define _VCRT_ALLOCATOR __declspec(allocator) __declspec(restrict)
#define _VCRT_NOALIAS __declspec(noalias)
#define _VCRT_RESTRICT __declspec(restrict)
#define _CRTNOALIAS __declspec(noalias)
#define _CRTRESTRICT __declspec(restrict)
// Pushes the packing and opens a brace, so it has to be paired with _CRT_END_C_HEADER, which
// undoes both in reverse order.
#define _CRT_BEGIN_C_HEADER __pragma(pack(push, _CRT_PACKING)) extern "C" {
#define _CRT_END_C_HEADER } __pragma(pack(pop))
#define _CRT_STRINGIZE_(x) #x
// The extra step expands the argument before # applies: _CRT_STRINGIZE(_CRT_PACKING) gives "8",
// while the inner macro alone would give "_CRT_PACKING". The widening and concatenating pairs work
// the same way.
#define _CRT_STRINGIZE(x) _CRT_STRINGIZE_(x)
#define _CRT_WIDE_(s) L##s
#define _CRT_WIDE(s) _CRT_WIDE_(s)
#define _CRT_CONCATENATE_(a, b) a##b
#define _CRT_CONCATENATE(a, b) _CRT_CONCATENATE_(a, b)
#define _CRT_UNPARENTHESIZE_(...) __VA_ARGS__
// Takes an argument with its own parentheses and strips them: _CRT_UNPARENTHESIZE((a, b)) becomes
// a, b.
#define _CRT_UNPARENTHESIZE(...) _CRT_UNPARENTHESIZE_ __VA_ARGS__
#define _CRT_DEPRECATE_TEXT(_Text) __declspec(deprecated(_Text))
#define _CRT_INSECURE_DEPRECATE(_Replacement)
#define _CRT_INSECURE_DEPRECATE_MEMORY(_Replacement)
#define _CRT_SECURE_CPP_NOTHROW throw()
#define _CRT_HAS_CXX17 1
#define _HAS_NODISCARD 1
#define _NODISCARD [[nodiscard]]
#define __CLR_OR_THIS_CALL
#define __CLRCALL_OR_CDECL __cdecl
#define __CLRCALL_PURE_OR_CDECL __cdecl
#define __CRTDECL __cdecl
#define _CRT_HAS_C11 0
#define _CRT_UNUSED(x) (void)x
#ifndef _CRT_GUARDOVERFLOW
#define _CRT_GUARDOVERFLOW
#endif
#ifndef _countof
// Works on arrays only; for a pointer it would divide the pointer's size by the element's.
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif

#ifdef __cplusplus
extern "C" {
typedef bool __vcrt_bool;
#endif
_ACRTIMP __declspec(noreturn) void __cdecl _invalid_parameter_noinfo_noreturn(void);
// The expression is dropped without being evaluated, and the call does not return.
#define _CRT_SECURE_INVALID_PARAMETER(expression) _invalid_parameter_noinfo_noreturn()
#ifdef __cplusplus
}
#endif
