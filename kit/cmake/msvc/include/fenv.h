// Wine's fenv.h and the two functions Microsoft's header defines inline.
#pragma once
#include_next <fenv.h>
#ifdef __cplusplus
extern "C" {
inline int __cdecl feraiseexcept(int exceptions) {
  fexcept_t flags = static_cast<fexcept_t>(exceptions);
  return fesetexceptflag(&flags, exceptions);
}
inline int __cdecl feupdateenv(const fenv_t* environment) {
  const int raised = fetestexcept(FE_ALL_EXCEPT);
  return fesetenv(environment) != 0 || feraiseexcept(raised) != 0;
}
}
#endif
