// Writes the authenticated variables that a machine test signed with the openssl command, in
// the order the test gives them ("opt/zera/auth-steps": records of a UTF-16 name with its
// length in characters, a vendor GUID, the payload's size and the payload), each with the
// time-based attribute, and reports every status and whether the x87 and SSE state came back
// from the SMI that checked the signature as it was; then whether PK holds a value.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/services.h"
#include "pei/lib/fw_cfg.h"
#include "tests/machine/modules/fx_state.h"

namespace {

constexpr UINT32 kTimedAttributes = 0x27;  // NV, BS, RT and time-based authenticated
constexpr EFI_GUID kGlobal = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

Result<> RunSteps(ByteView steps) {
  ByteReader reader(steps);
  for (UINT32 step = 0; !reader.Rest().empty(); ++step) {
    const auto length = TRY(reader.Read<UINT16>());
    const ByteView name_bytes = TRY(reader.Take(size_t{length} * 2));
    const auto vendor = TRY(reader.Read<EFI_GUID>());
    const auto size = TRY(reader.Read<UINT32>());
    const ByteView data = TRY(reader.Take(size));
    CHAR16 name[32] = {};
    if (length >= 32) return Failure(EFI_BAD_BUFFER_SIZE);
    std::memcpy(name, name_bytes.data(), name_bytes.size());
    EFI_GUID guid = vendor;
    fx_state::LoadPattern();
    fx_state::Area before = {}, after = {};
    fx_state::Save(before);
    const EFI_STATUS status = TheSystemTable()->RuntimeServices->SetVariable(
        name, &guid, kTimedAttributes, size, const_cast<uint8_t*>(data.data()));
    fx_state::Save(after);
    fx_state::Reset();
    serial_log::Print("Zera test: auth step %u %s: %r, units %a\n", step, name, status,
                      fx_state::Same(before, after) ? "kept" : "changed");
  }
  return {};
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  if (const auto steps = pei::FwCfgReadFile(fw_cfg, "opt/zera/auth-steps"); steps.has_value()) {
    if (const auto ran = RunSteps(steps->View()); !ran) {
      serial_log::Print("Zera test: auth steps malformed: %r\n", ran.error());
    }
  }
  UINT8 pk[4096];
  UINTN size = sizeof(pk);
  UINT32 attributes = 0;
  EFI_GUID global = kGlobal;
  const EFI_STATUS status = system->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"PK"),
                                                                 &global, &attributes, &size, pk);
  serial_log::Print("Zera test: auth PK %r, %u bytes\n", status, static_cast<UINT32>(size));
  serial_log::Print("Zera test: auth probe done\n");
  return EFI_SUCCESS;
}
