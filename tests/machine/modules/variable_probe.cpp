// A DXE driver for the test image that waits for the variable services and then tries them
// through the runtime services table. On the first boot of a store it writes a set of
// variables (one replaced, one deleted, one volatile); on every boot it checks what the set
// should hold by then and lists the test vendor's variables. With the fw_cfg item
// "opt/zera/fill-variables" set it then fills the store until SetVariable refuses, and checks
// that nothing written before was lost.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "pei/lib/fw_cfg.h"

namespace {

// Exercises the variable services and judges the store by reading it back. ModuleMain sets g_rt
// first, since Set, Holds, Absent and CountVendorVariables call through it. The Boots variable
// decides whether the set is written or only checked, and it is raised after the checks. Pattern
// makes contents that can be computed again for comparison, and Holds reads into the shared
// g_data. Fill comes last because it leaves the store full.
constexpr EFI_GUID kVendor = {
    0x7E1C43A9, 0x52D0, 0x4B8E, {0x9A, 0x61, 0x3C, 0x05, 0xD2, 0x7F, 0x18, 0xB4}};
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kLargeSize = 1000;
constexpr UINTN kFillSize = 0x4000;
// Caps the fill at 64 times 16 KiB, or 1 MiB, and keeps the index within the two digits that
// FillName writes.
constexpr UINTN kMaxFill = 64;

EFI_RUNTIME_SERVICES* g_rt = nullptr;
UINT8 g_data[kFillSize];

// Seed 0x5A gives 0x5A, 0x61, 0x68 and so on, modulo 256. Different seeds differ at every offset,
// so contents stored under the wrong name are noticed.
void Pattern(UINT8* out, UINTN size, UINT8 seed) {
  for (UINTN at = 0; at < size; ++at) out[at] = static_cast<UINT8>(seed + at * 7);
}

// The casts are needed because the UEFI prototypes take non-const pointers. A size of 0 deletes
// the variable.
EFI_STATUS Set(const CHAR16* name, UINT32 attributes, UINTN size, const void* data) {
  return g_rt->SetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&kVendor), attributes,
                           size, const_cast<void*>(data));
}

// Whether the variable holds exactly `size` bytes equal to `expected`.
bool Holds(const CHAR16* name, UINTN size, const UINT8* expected) {
  // Goes in as the capacity of g_data and comes back as the variable's size. A variable larger
  // than the buffer makes the call fail and so counts as not held.
  UINTN got = sizeof(g_data);
  UINT32 attributes = 0;
  if (EFI_ERROR(g_rt->GetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&kVendor),
                                  &attributes, &got, g_data))) {
    return false;
  }
  return got == size && std::memcmp(g_data, expected, size) == 0;
}

// With no buffer offered, an existing variable with data answers EFI_BUFFER_TOO_SMALL. Only
// EFI_NOT_FOUND counts as absent; other errors do not.
bool Absent(const CHAR16* name) {
  UINTN size = 0;
  return g_rt->GetVariable(const_cast<CHAR16*>(name), const_cast<EFI_GUID*>(&kVendor), nullptr,
                           &size, nullptr) == EFI_NOT_FOUND;
}

// Index 7 gives Fill07 and 42 gives Fill42. The index must stay below 100.
void FillName(CHAR16 (&name)[9], UINTN index) {
  const char16_t text[] = u"Fill00";
  for (UINTN at = 0; at < 6; ++at) name[at] = text[at];
  name[4] = static_cast<CHAR16>(u'0' + index / 10);
  name[5] = static_cast<CHAR16>(u'0' + index % 10);
  name[6] = 0;
}

UINTN CountVendorVariables() {
  CHAR16 name[128] = {};
  EFI_GUID guid = {};
  UINTN count = 0;
  // The step limit ends the walk even if the service never reports the end. Name and GUID are both
  // input and output: the empty name starts the listing, and each result is passed back to get the
  // next.
  for (UINTN steps = 0; steps < 10000; ++steps) {
    // Set anew each time, because the call overwrites it with the length of the name it returned.
    UINTN size = sizeof(name);
    const EFI_STATUS status = g_rt->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    if (EFI_ERROR(status)) {
      serial_log::Print("Zera test: GetNextVariableName %r\n", status);
      break;
    }
    if (guid == kVendor) ++count;
  }
  return count;
}

// Fills the store with variables of kFillSize bytes until SetVariable refuses one.
void Fill(const UINT8* small, const UINT8* large) {
  static UINT8 fill[kFillSize];
  UINTN written = 0;
  EFI_STATUS refused = EFI_SUCCESS;
  for (; written < kMaxFill; ++written) {
    CHAR16 name[9];
    FillName(name, written);
    Pattern(fill, kFillSize, static_cast<UINT8>(written));
    refused = Set(name, kNvBsRt, kFillSize, fill);
    // Leaving before the increment makes `written` both the number of successes and the index of
    // the refused name. After five successes, Fill00 to Fill04 exist and Fill05 was refused.
    if (EFI_ERROR(refused)) break;
  }
  bool intact = Holds(u"Alpha", 4, small) && Holds(u"Beta", kLargeSize, large);
  for (UINTN index = 0; index < written; ++index) {
    CHAR16 name[9];
    FillName(name, index);
    // Rebuilt from the index that seeded it, so no copy of the written data has to be kept.
    Pattern(fill, kFillSize, static_cast<UINT8>(index));
    intact = intact && Holds(name, kFillSize, fill);
  }
  CHAR16 name[9];
  FillName(name, written);
  // A refused write must not leave a variable behind. If the cap ended the loop instead, this name
  // was never tried.
  intact = intact && Absent(name);
  serial_log::Print("Zera test: store full after %u variables: %r, earlier ones %a\n", written,
                    refused, intact ? "intact" : "damaged");
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  g_rt = system->RuntimeServices;
  UINT32 boots = 0;
  UINTN size = sizeof(boots);
  const EFI_STATUS counted = g_rt->GetVariable(
      const_cast<CHAR16*>(u"Boots"), const_cast<EFI_GUID*>(&kVendor), nullptr, &size, &boots);
  // Any failure to read the counter is treated as a first boot.
  if (EFI_ERROR(counted)) boots = 0;
  serial_log::Print("Zera test: variable store boot %u\n", boots);

  const UINT8 small[4] = {'o', 'n', 'e', 0};
  static UINT8 large[kLargeSize];
  Pattern(large, kLargeSize, 0x5A);
  const UINT8 replaced[3] = {'n', 'e', 'w'};
  if (boots == 0) {
    // The elements of a braced list are evaluated in order, so Gamma is replaced after its first
    // write and Delta is deleted after it was created.
    const EFI_STATUS statuses[] = {
        Set(u"Alpha", kNvBsRt, sizeof(small), small),
        Set(u"Beta", kNvBsRt, kLargeSize, large),
        Set(u"Gamma", kNvBsRt, 3, "old"),
        Set(u"Gamma", kNvBsRt, sizeof(replaced), replaced),
        Set(u"Delta", kNvBsRt, 3, "del"),
        Set(u"Delta", kNvBsRt, 0, nullptr),
        Set(u"Volatile", kBsRt, 3, "vol"),
    };
    for (const EFI_STATUS status : statuses) {
      if (EFI_ERROR(status)) serial_log::Print("Zera test: SetVariable %r\n", status);
    }
    serial_log::Print(
        "Zera test: volatile variable %a\n",
        Holds(u"Volatile", 3, reinterpret_cast<const UINT8*>("vol")) ? "read back" : "lost");
  } else {
    serial_log::Print("Zera test: volatile variable %a\n", Absent(u"Volatile") ? "gone" : "kept");
  }
  // The same expectations hold on every boot: Gamma has its second value and Delta stays deleted.
  const bool intact = Holds(u"Alpha", sizeof(small), small) && Holds(u"Beta", kLargeSize, large) &&
                      Holds(u"Gamma", sizeof(replaced), replaced) && Absent(u"Delta");
  serial_log::Print("Zera test: written variables %a\n", intact ? "intact" : "damaged");
  // Without a fill, the first boot lists four (Alpha, Beta, Gamma, Volatile). The second also
  // lists four, with Boots in place of Volatile.
  serial_log::Print("Zera test: listed %u variables of the test vendor\n", CountVendorVariables());

  UINT64 maximum = 0, remaining = 0, largest = 0;
  const EFI_STATUS queried = g_rt->QueryVariableInfo(kNvBsRt, &maximum, &remaining, &largest);
  serial_log::Print("Zera test: QueryVariableInfo %r, %lu of %lu bytes left, largest %lu\n",
                    queried, remaining, maximum, largest);

  // Raised only after the checks, so a boot that stops earlier doesn't count. It is stored before
  // the fill, when a full store could refuse it.
  ++boots;
  if (EFI_STATUS status = Set(u"Boots", kNvBsRt, sizeof(boots), &boots); EFI_ERROR(status)) {
    serial_log::Print("Zera test: SetVariable Boots %r\n", status);
  }
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  if (const auto fill = pei::FwCfgTextToBool(fw_cfg, "opt/zera/fill-variables"); fill && *fill) {
    Fill(small, large);
  }
  serial_log::Print("Zera test: variable probe done\n");
  return EFI_SUCCESS;
}
