// What a PEI module asks of the foundation, as one narrow interface: PPIs and notifications, the
// boot mode, permanent memory, pool, status codes and the HOB list. PeiServicesPhase forwards it
// to the PEI services table; host tests give their own.
#pragma once

#include "pei/lib/hob_sink.h"
#include "pei/lib/page_allocation.h"
#include "uefi/pi/pei_services.h"

namespace pei {

class PeiPhase {
 public:
  virtual Result<> InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) = 0;
  virtual Result<> ReinstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old_ppi,
                                const EFI_PEI_PPI_DESCRIPTOR* new_ppi) = 0;
  // The first instance of a PPI, and its descriptor when `descriptor` is given.
  virtual Result<void*> LocatePpi(const EFI_GUID& guid,
                                  EFI_PEI_PPI_DESCRIPTOR** descriptor = nullptr) = 0;
  virtual Result<> NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) = 0;
  virtual Result<> SetBootMode(EFI_BOOT_MODE mode) = 0;
  virtual Result<> InstallPeiMemory(uint64_t base, uint64_t length) = 0;
  // PEI pool memory, which lives to the end of the phase; null when there is none.
  virtual void* AllocatePool(size_t size) = 0;
  virtual void ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                UINT32 instance, const EFI_GUID* caller) = 0;
  // The list from its hand-off table to its end HOB, empty when there is none.
  virtual MutableByteView HobList() = 0;
  // The table itself, for the PPI members that take it.
  virtual const EFI_PEI_SERVICES** Table() = 0;

 protected:
  ~PeiPhase() = default;
};

// The three interfaces over the PEI services table.
class PeiServicesPhase final : public PeiPhase, public HobSink, public PageServices {
 public:
  explicit PeiServicesPhase(const EFI_PEI_SERVICES** services) : services_(services) {}

  Result<> InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) override;
  Result<> ReinstallPpi(const EFI_PEI_PPI_DESCRIPTOR* old_ppi,
                        const EFI_PEI_PPI_DESCRIPTOR* new_ppi) override;
  Result<void*> LocatePpi(const EFI_GUID& guid,
                          EFI_PEI_PPI_DESCRIPTOR** descriptor = nullptr) override;
  Result<> NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) override;
  Result<> SetBootMode(EFI_BOOT_MODE mode) override;
  Result<> InstallPeiMemory(uint64_t base, uint64_t length) override;
  void* AllocatePool(size_t size) override;
  void ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                        const EFI_GUID* caller) override;
  MutableByteView HobList() override;
  const EFI_PEI_SERVICES** Table() override { return services_; }

  Result<MutableByteView> Append(UINT16 type, size_t length) override;

  uint64_t AllocatePages(PageType type, uint64_t count) override;
  void FreePages(uint64_t base, uint64_t count) override;

 private:
  const EFI_PEI_SERVICES** services_;
};

}  // namespace pei
