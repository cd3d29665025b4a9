// Runs once the processors are counted: says what the tokens, the memory resources and the boot
// processor's MTRRs are, then runs procedures on the other processors through the PPI (all at
// once, one after the other, one that never returns and is timed out, and that one again), each
// reporting whether its MTRRs are the boot processor's. With the fw_cfg item "opt/zera-test/crash"
// it then raises an invalid-opcode exception, for the crash dump.
#include ZERA_CONFIG_HEADER

#include <cstring>

#include "base/hardware.h"
#include "base/hob_list.h"
#include "pei/lib/fw_cfg.h"
#include "pei/lib/mtrr.h"
#include "tests/machine/modules/early_test_support.h"
#include "uefi/pi/hob.h"
#include "uefi/pi/mp_services.h"

namespace {

constexpr UINTN kTimedOutProcedureUs = 20000;
constexpr UINTN kAllProceduresUs = 2000000;

pei::MTRR_SNAPSHOT g_bsp_mtrrs;
bool g_has_mtrrs = false;
uint32_t g_ran = 0;
uint32_t g_same_mtrrs = 0;
volatile bool g_keep_spinning = true;

void EFIAPI Report(void*) {
  bool same = true;
  if (g_has_mtrrs) {
    pei::MTRR_SNAPSHOT mine = {};
    pei::TakeMtrrSnapshot(mine);
    same = std::memcmp(&mine, &g_bsp_mtrrs, sizeof(mine)) == 0;
  }
  __atomic_fetch_add(&g_ran, 1, __ATOMIC_ACQ_REL);
  if (same) __atomic_fetch_add(&g_same_mtrrs, 1, __ATOMIC_ACQ_REL);
}

void EFIAPI Spin(void*) {
  while (g_keep_spinning) hw::CpuPause();
}

void SayTokens(const PCD_TOKEN_PPI& pcd) {
  const auto value = [&](auto token) -> uint64_t {
    return token.Present() ? static_cast<uint64_t>(Get(pcd, token)) : 0;
  };
  Say("Zera test: tokens: boot CPUs %u, possible CPUs %u, 32-bit window 0x%lx +0x%lx, "
      "64-bit window 0x%lx +0x%lx, NX stack %u, host bridge 0x%x\n",
      static_cast<uint32_t>(value(tokens::kBootCpuCount)),
      static_cast<uint32_t>(value(tokens::kPossibleCpuCount)), value(tokens::kPciMmio32Base),
      value(tokens::kPciMmio32Size), value(tokens::kPciMmio64Base), value(tokens::kPciMmio64Size),
      static_cast<uint32_t>(value(tokens::kNxForStack)),
      static_cast<uint32_t>(value(tokens::kHostBridgeDeviceId)));
}

void SayMemory(const EFI_PEI_SERVICES** services) {
  void* list = nullptr;
  if (EFI_ERROR((*services)->GetHobList(services, &list)) || list == nullptr) return;
  const auto* phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  const ByteView hobs = BytesAt(
      list, static_cast<size_t>(phit->EfiEndOfHobList + 8 - reinterpret_cast<uintptr_t>(list)));
  HobReader reader(hobs);
  for (auto hob = reader.Next(); hob && *hob; hob = reader.Next()) {
    if ((*hob)->type != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) continue;
    const auto resource = (*hob)->As<EFI_HOB_RESOURCE_DESCRIPTOR>();
    if (!resource) continue;
    Say("Zera test: resource type %u at 0x%lx +0x%lx attributes 0x%x\n", resource->ResourceType,
        resource->PhysicalStart, resource->ResourceLength, resource->ResourceAttribute);
  }
}

void SayMtrrs() {
  g_has_mtrrs = pei::HasMtrrSupport();
  if (!g_has_mtrrs) {
    Say("Zera test: no MTRRs\n");
    return;
  }
  pei::TakeMtrrSnapshot(g_bsp_mtrrs);
  Say("Zera test: MTRR default type 0x%lx, fixed 0x%lx\n", g_bsp_mtrrs.DefaultType,
      g_bsp_mtrrs.Fixed[0]);
  const auto pairs =
      static_cast<uint32_t>(hw::ReadMsr(pei::kMtrrCapabilityMsr) & pei::kMtrrCapabilityPairCount);
  for (uint32_t i = 0; i < pairs && i < pei::kMtrrSnapshotPairs; ++i) {
    const pei::MtrrPair& pair = g_bsp_mtrrs.Variables[i];
    if ((pair.Mask & pei::kMtrrPairValid) == 0) continue;
    Say("Zera test: MTRR pair base 0x%lx mask 0x%lx\n", pair.Base, pair.Mask);
  }
}

void RunProcedures(const EFI_PEI_SERVICES** services, const EFI_PEI_MP_SERVICES_PPI& mp) {
  UINTN count = 0;
  UINTN enabled = 0;
  const EFI_STATUS counted = mp.GetNumberOfProcessors(services, &mp, &count, &enabled);
  UINTN self = ~UINTN{0};
  mp.WhoAmI(services, &mp, &self);
  Say("Zera test: %u processors, %u enabled, the boot processor is number %u (%r)\n",
      static_cast<uint32_t>(count), static_cast<uint32_t>(enabled), static_cast<uint32_t>(self),
      counted);
  if (count < 2) return;

  for (const bool single : {false, true}) {
    g_ran = 0;
    g_same_mtrrs = 0;
    const EFI_STATUS status =
        mp.StartupAllAPs(services, &mp, Report, single ? TRUE : FALSE, kAllProceduresUs, nullptr);
    Say("Zera test: %a, the procedure ran on %u processors, %u with the boot processor's MTRRs "
        "(%r)\n",
        single ? "one after the other" : "all at once", g_ran, g_same_mtrrs, status);
  }

  const UINTN last = count - 1;
  g_keep_spinning = true;
  const EFI_STATUS timed_out =
      mp.StartupThisAP(services, &mp, Spin, last, kTimedOutProcedureUs, nullptr);
  g_keep_spinning = false;
  Say("Zera test: a procedure that does not return on processor %u ends with %r\n",
      static_cast<uint32_t>(last), timed_out);
  g_ran = 0;
  g_same_mtrrs = 0;
  const EFI_STATUS again = mp.StartupThisAP(services, &mp, Report, last, 0, nullptr);
  Say("Zera test: processor %u runs a procedure again: ran %u, %u with the boot processor's "
      "MTRRs (%r)\n",
      static_cast<uint32_t>(last), g_ran, g_same_mtrrs, again);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI ZeraModuleEntry(EFI_PEI_FILE_HANDLE,
                                             const EFI_PEI_SERVICES** services) {
  void* pcd = nullptr;
  if (!EFI_ERROR((*services)->LocatePpi(services, GuidOf(PCD_TOKEN_PPI_GUID), 0, nullptr, &pcd))) {
    SayTokens(*static_cast<const PCD_TOKEN_PPI*>(pcd));
  }
  SayMemory(services);
  SayMtrrs();
  void* mp = nullptr;
  if (!EFI_ERROR((*services)->LocatePpi(services, GuidOf(EFI_PEI_MP_SERVICES_PPI_GUID), 0, nullptr,
                                        &mp))) {
    RunProcedures(services, *static_cast<const EFI_PEI_MP_SERVICES_PPI*>(mp));
  }
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  if (pei::FwCfgLookupItem(fw_cfg, "opt/zera-test/crash").has_value()) {
    Say("Zera test: raising an invalid-opcode exception\n");
    asm volatile("ud2");
  }
  return EFI_SUCCESS;
}
