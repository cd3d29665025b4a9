#include "pei/lib/fw_cfg_dma.h"

#include <bit>
#include <cstring>
#include <optional>
#include <utility>

#include "base/hardware.h"
#include "base/result.h"
#include "pei/lib/fw_cfg.h"
#include "pei/lib/processor_control.h"

namespace pei {
namespace {

// The request, big-endian throughout.
struct alignas(8) FwCfgDmaAccess {
  uint32_t control;
  uint32_t length;
  uint64_t address;
};
static_assert(sizeof(FwCfgDmaAccess) == 16);

// Hands the record at device address `record` to the device, which works while the second port
// write runs, and waits for the control word to clear. A device that fails leaves its error bit
// there and never clears it.
bool SubmitAndWait(volatile uint32_t* control, uint64_t record) {
  MemoryFence();
  hw::Out32(kFwCfgDmaHighPort, std::byteswap(static_cast<uint32_t>(record >> 32)));
  hw::Out32(kFwCfgDmaLowPort, std::byteswap(static_cast<uint32_t>(record)));
  MemoryFence();
  uint32_t status;
  do {
    status = std::byteswap(*control);
  } while (status != 0 && (status & kFwCfgDmaControlError) == 0);
  MemoryFence();
  return status == 0;
}

bool PlainRequest(uint32_t control, uint32_t length, void* data) {
  FwCfgDmaAccess access = {std::byteswap(control), std::byteswap(length),
                           std::byteswap(data == nullptr ? 0 : hw::PhysicalAddressOf(data))};
  return SubmitAndWait(&access.control, hw::PhysicalAddressOf(&access));
}

// One page of boot-services data that the mapping service shares with devices; freed with it.
class SharedPage {
 public:
  static Result<SharedPage> Allocate(DMA_MAPPING_PROTOCOL& service) {
    void* host = nullptr;
    TRY_STATUS(service.AllocateBuffer(&service, AllocateAnyPages, EfiBootServicesData, 1, &host,
                                      DMA_MAPPING_ATTRIBUTE_DUAL_ADDRESS_CYCLE));
    return SharedPage(service, host);
  }
  SharedPage(SharedPage&& other) noexcept
      : service_(other.service_), host_(std::exchange(other.host_, nullptr)) {}
  SharedPage& operator=(SharedPage&&) = delete;
  ~SharedPage() {
    if (host_ != nullptr) (void)service_->FreeBuffer(service_, 1, host_);
  }
  void* Host() const { return host_; }

 private:
  SharedPage(DMA_MAPPING_PROTOCOL& service, void* host) : service_(&service), host_(host) {}

  DMA_MAPPING_PROTOCOL* service_;
  void* host_;
};

// A buffer mapped for the device, unmapped with it. Unmapping is where the service copies what
// the device wrote into the buffer, so a reader unmaps by hand and sees whether that worked.
class DeviceMapping {
 public:
  static Result<DeviceMapping> Map(DMA_MAPPING_PROTOCOL& service, DMA_MAPPING_OPERATION operation,
                                   void* host, UINTN size) {
    UINTN mapped = size;
    EFI_PHYSICAL_ADDRESS device = 0;
    void* token = nullptr;
    TRY_STATUS(service.Map(&service, operation, host, &mapped, &device, &token));
    DeviceMapping mapping(service, device, token);
    if (mapped != size) return Failure(EFI_OUT_OF_RESOURCES);
    return mapping;
  }
  DeviceMapping(DeviceMapping&& other) noexcept
      : service_(other.service_),
        device_(other.device_),
        token_(std::exchange(other.token_, nullptr)) {}
  DeviceMapping& operator=(DeviceMapping&&) = delete;
  ~DeviceMapping() { (void)Unmap(); }
  Result<> Unmap() {
    if (token_ == nullptr) return {};
    return FromStatus(service_->Unmap(service_, std::exchange(token_, nullptr)));
  }
  uint64_t Device() const { return device_; }

 private:
  DeviceMapping(DMA_MAPPING_PROTOCOL& service, uint64_t device, void* token)
      : service_(&service), device_(device), token_(token) {}

  DMA_MAPPING_PROTOCOL* service_;
  uint64_t device_;
  void* token_;
};

Result<> MappedRequest(DMA_MAPPING_PROTOCOL& service, uint32_t control, uint32_t length,
                       FwCfgDmaData data) {
  const SharedPage page = TRY(SharedPage::Allocate(service));
  auto* access = static_cast<FwCfgDmaAccess*>(page.Host());
  std::memset(access, 0, sizeof(*access));
  DeviceMapping record = TRY(DeviceMapping::Map(service, DmaMappingOperationBusMasterCommonBuffer64,
                                                access, sizeof(*access)));
  std::optional<DeviceMapping> target;
  if (data.data != nullptr) {
    target.emplace(TRY(DeviceMapping::Map(service,
                                          data.device_writes ? DmaMappingOperationBusMasterWrite64
                                                             : DmaMappingOperationBusMasterRead64,
                                          data.data, length)));
  }
  access->length = std::byteswap(length);
  access->address = std::byteswap(target ? target->Device() : uint64_t{0});
  access->control = std::byteswap(control);
  if (!SubmitAndWait(&access->control, record.Device())) return Failure(EFI_DEVICE_ERROR);
  if (target) TRY(target->Unmap());
  return {};
}

}  // namespace

bool FwCfgDmaRequest(DMA_MAPPING_PROTOCOL* mapping, uint32_t control, uint32_t length,
                     FwCfgDmaData data) {
  if (mapping == nullptr) return PlainRequest(control, length, data.data);
  return MappedRequest(*mapping, control, length, data).has_value();
}

}  // namespace pei
