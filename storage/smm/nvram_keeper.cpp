// NvramKeeper: the variable service in SMM. It starts from the flash as it is mapped, with the
// range of a write that the early phase found interrupted taken from the spare and the store the
// early phase handed over, and becomes writable once StorageBankGuard and CrashSafeScribe are
// there. It checks authenticated variables with libcrypto, whose heap is the SMM pool and whose
// entropy is the power-management timer's.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "base/hob_list.h"
#include "base/services.h"
#include "storage/lib/crypto_seed.h"
#include "storage/lib/nv_layout.h"
#include "storage/lib/openssl_verifier.h"
#include "storage/lib/smm_entry.h"
#include "storage/smm/boot_memory_maps.h"
#include "storage/smm/smm_drivers.h"

namespace {

ByteView FlashBytes(UINT64 address, UINT32 size) {
  return {reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)), size};
}

constinit nv::OpensslVerifier g_verifier;
constinit nv::BootMemoryMaps g_memory_maps;

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return StatusOf([]() -> Result<> {
    nv::SmmServices& smm = *TRY(nv::EnterSmm());
    nv::SeedLibraryFromTimer(FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID),
                             tokens::kHostBridgeDeviceId);
    nv::ServiceSetup setup;
    setup.region = FlashBytes(nv::kFlashBase, nv::kVariableRegionSize);
    setup.spare = FlashBytes(nv::kSpareAddress, nv::kSpareSize);
    setup.verifier = &g_verifier;
    // The HOB list is read at the start only, while boot services still own it.
    auto keeper = TRY(nv::NvramKeeper::Start(
        smm, setup, HobListAt(TheHobList()).value_or(ByteView()), &g_memory_maps));
    keeper.Release();  // it stays for as long as the machine runs
    return {};
  }());
}
