// The conversion state of Microsoft's run-time.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
typedef struct _Mbstatet {
  unsigned long _Wchar;
  unsigned short _Byte, _State;
} _Mbstatet;
#ifdef __cplusplus
}
#endif
