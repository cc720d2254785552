// What the entry points of programs and DLLs share: the module's own
// table of functions to run at exit (static destructors register there
// through atexit) and the static initializers the compiler lists between
// the sections .CRT$XCA and .CRT$XCZ.
#pragma once

extern "C" {
typedef void(__cdecl* _PVFV)(void);
typedef int(__cdecl* _onexit_t)(void);
struct _onexit_table_t {
  _PVFV* _first;
  _PVFV* _last;
  _PVFV* _end;
};
__declspec(dllimport) int __cdecl _initialize_onexit_table(_onexit_table_t* table);
__declspec(dllimport) int __cdecl _register_onexit_function(_onexit_table_t* table, _onexit_t function);
__declspec(dllimport) int __cdecl _execute_onexit_table(_onexit_table_t* table);
__declspec(dllimport) void __cdecl _initterm(_PVFV* first, _PVFV* last);
}

namespace hx_msvc_runtime {
// Runs the static initializers of this module after readying its exit table.
void startModule();
// Runs what the module registered to run at exit, last first.
void endModule();
}  // namespace hx_msvc_runtime
