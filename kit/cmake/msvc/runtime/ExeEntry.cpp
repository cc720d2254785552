// The entry point of a console program: arguments and environment from
// ucrtbase, static initializers, main; exit runs the module's exit table
// and the process's.
#include "Startup.h"

extern "C" {
int main(int argc, char** argv);
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);
__declspec(dllimport) int __cdecl _initialize_narrow_environment(void);
__declspec(dllimport) void __cdecl _set_app_type(int type);
__declspec(dllimport) int* __cdecl __p___argc(void);
__declspec(dllimport) char*** __cdecl __p___argv(void);
__declspec(dllimport) int __cdecl _crt_atexit(_PVFV function);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
}

namespace {
void __cdecl endProgram() { hx_msvc_runtime::endModule(); }
}  // namespace

extern "C" int mainCRTStartup() {
  constexpr int consoleApp = 1, unexpandedArguments = 1;
  _set_app_type(consoleApp);
  _configure_narrow_argv(unexpandedArguments);
  _initialize_narrow_environment();
  hx_msvc_runtime::startModule();
  _crt_atexit(endProgram);
  exit(main(*__p___argc(), *__p___argv()));
}
