// The 32-bit load-configuration record: it gives the loader the table of
// the image's registered exception handlers (SafeSEH), which the linker
// makes from what the compiler marks. Without it the image would claim to
// have no handlers at all. 64-bit images unwind from tables and need none.
#if defined(_M_IX86)
extern "C" {
extern void* __safe_se_handler_table[];
extern unsigned char __safe_se_handler_count;

struct LoadConfig32 {
  unsigned long size;
  unsigned long timeDateStamp;
  unsigned short majorVersion, minorVersion;
  unsigned long globalFlagsClear, globalFlagsSet, criticalSectionDefaultTimeout;
  unsigned long deCommitFreeBlockThreshold, deCommitTotalFreeThreshold;
  void* lockPrefixTable;
  unsigned long maximumAllocationSize, virtualMemoryThreshold, processHeapFlags, processAffinityMask;
  unsigned short csdVersion, dependentLoadFlags;
  void* editList;
  void* securityCookie;
  void* seHandlerTable;
  void* seHandlerCount;
};
static_assert(sizeof(LoadConfig32) == 72, "the record up to the handler count");

extern const LoadConfig32 _load_config_used = {
    sizeof(LoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr,
    __safe_se_handler_table, &__safe_se_handler_count};
}
#endif
