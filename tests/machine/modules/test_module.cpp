// The smallest module: its entry returns success. It holds a table of addresses, so that its
// image carries base relocations, and writable data, so that running it in place needs them.
#include "uefi/base_types.h"

namespace {

struct Greeting {
  const char* text;
  int (*length)(const char*);
};

int Length(const char* text) {
  int count = 0;
  while (text[count] != 0) ++count;
  return count;
}

constinit Greeting greetings[] = {{"Zera test module", Length}};
// Read through a volatile pointer, so that the compiler cannot fold the table away.
constinit Greeting* volatile chosen = greetings;

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(const void*, const void*) {
  Greeting* greeting = chosen;
  return greeting->length(greeting->text) > 0 ? EFI_SUCCESS : EFI_LOAD_ERROR;
}
