// The test driver of tests/support as a module of its own, for disks: the shell's transcripts
// load it with `load` as the host machine loads its program of the same name.
#include "base/entry/module_entry.h"
#include "tests/support/test_driver.h"

EFI_STATUS ModuleMain(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  return TestDriverEntry(image, system);
}
