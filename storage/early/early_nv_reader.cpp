// EarlyNvReader: the read-only variable PPI of PEI over the store that PEI handed over in a HOB
// and the flash store, reading around a write that CrashSafeEarly found interrupted. Each call
// finds its HOBs again (the list moves with permanent memory); the index of the flash store's
// live records lasts between calls in a HOB of its own.
#include "base/hob_list.h"
#include "pei/lib/pei_phase.h"
#include "pei/lib/pei_services_pointer.h"
#include "storage/lib/early_variable_reader.h"
#include "storage/lib/hand_off.h"
#include "storage/lib/nv_layout.h"
#include "uefi/pi/read_only_variable.h"

namespace {

ByteView FlashBytes(UINT64 address, UINT32 size) {
  return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)), size};
}

// What every call reads: the HOBs as they stand and the flash.
class Reading {
 public:
  Reading()
      : phase_(reinterpret_cast<const EFI_PEI_SERVICES**>(pei::LoadPeiServicesTable())),
        list_(phase_.HobList()),
        spare_(FlashBytes(nv::kSpareAddress, nv::kSpareSize)),
        region_(FlashBytes(nv::kFlashBase, nv::kVariableRegionSize),
                nv::InterruptedWriteFromHobs(list_), spare_),
        // The store KnobStoreEarly built, by the signature of its record layout.
        reader_(nv::HandOffStoreFromHobs(list_, true), region_, Index()) {}

  nv::EarlyVariableReader& Reader() { return reader_; }

 private:
  // The index HOB, made on first use; without it every look-up walks the store.
  nv::VarIndexTable* Index() {
    const auto found = FindGuidHob(list_, nv::kVarIndexTableGuid);
    if (found.has_value() && found->has_value() &&
        (*found)->data.size() >= sizeof(nv::VarIndexTable)) {
      return reinterpret_cast<nv::VarIndexTable*>(WritableData(list_, **found).data());
    }
    const auto made = pei::AddGuidHob(phase_, nv::kVarIndexTableGuid, sizeof(nv::VarIndexTable));
    if (!made.has_value()) return nullptr;
    return reinterpret_cast<nv::VarIndexTable*>(made->data());
  }

  pei::PeiServicesPhase phase_;
  MutableByteView list_;
  ByteView spare_;
  nv::EarlyRegion region_;
  nv::EarlyVariableReader reader_;
};

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* name,
                              const EFI_GUID* guid, UINT32* attributes, UINTN* size, void* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  Reading reading;
  return StatusOf(
      reading.Reader().GetVariable(nv::NameBytesOf(name), guid, attributes, *size, data));
}

EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, UINTN* size,
                                   CHAR16* name, EFI_GUID* guid) {
  if (size == nullptr || name == nullptr || guid == nullptr) return EFI_INVALID_PARAMETER;
  Reading reading;
  return StatusOf(reading.Reader().NextVariableName(
      *size, MutableByteView(reinterpret_cast<uint8_t*>(name), *size), *guid));
}

constinit EFI_PEI_READ_ONLY_VARIABLE2_PPI g_variables = {GetVariable, NextVariableName};
constinit EFI_PEI_PPI_DESCRIPTOR g_installed = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID*>(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID), &g_variables};

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  pei::PeiServicesPhase phase(services);
  return StatusOf(phase.InstallPpi(&g_installed));
}
