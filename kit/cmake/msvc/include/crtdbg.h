// Wine's crtdbg.h and the report settings of Microsoft's, which mean
// nothing with the release run-time.
#pragma once
#include_next <crtdbg.h>
#ifndef _CRTDBG_MODE_FILE
#define _CRTDBG_MODE_FILE 0x1
#define _CRTDBG_MODE_DEBUG 0x2
#endif
#ifndef _CRTDBG_FILE_STDERR
#define _CRTDBG_FILE_STDERR ((void*)-5)
#endif
#ifndef _CrtSetReportFile
#define _CrtSetReportFile(type, file) ((void*)0)
#endif
