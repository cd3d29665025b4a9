#include "base/net/media.h"

#include <algorithm>
#include <array>

#include "base/device_path/device_path.h"
#include "base/pool.h"
#include "base/services.h"
#include "uefi/adapter_information.h"

namespace {

void* HandleProtocol(EFI_HANDLE handle, const EFI_GUID& guid) {
  void* interface = nullptr;
  if (EFI_ERROR(
          TheBootServices()->HandleProtocol(handle, const_cast<EFI_GUID*>(&guid), &interface))) {
    return nullptr;
  }
  return interface;
}

// What cycling an initialized interface must put back.
struct ReceiveFilterState {
  UINT32 setting;
  UINT32 mask;
  UINTN multicast_count;
  std::array<EFI_MAC_ADDRESS, MAX_MCAST_FILTER_CNT> multicast;
};

ReceiveFilterState SaveReceiveFilters(const EFI_SIMPLE_NETWORK_MODE& mode) {
  ReceiveFilterState state{mode.ReceiveFilterSetting,
                           mode.ReceiveFilterMask,
                           std::min<UINTN>(mode.MCastFilterCount, MAX_MCAST_FILTER_CNT),
                           {}};
  std::copy_n(mode.MCastFilter, state.multicast_count, state.multicast.begin());
  return state;
}

// Shut down and bring up again, so that the interface reads its media anew.
Result<bool> RestartInitialized(EFI_SIMPLE_NETWORK_PROTOCOL* snp) {
  ReceiveFilterState filters = SaveReceiveFilters(*snp->Mode);
  TRY_STATUS(snp->Shutdown(snp));
  TRY_STATUS(snp->Stop(snp));
  TRY_STATUS(snp->Start(snp));
  TRY_STATUS(snp->Initialize(snp, 0, 0));
  const bool present = snp->Mode->MediaPresent != FALSE;
  const bool reset_multicast = filters.multicast_count == 0;
  TRY_STATUS(snp->ReceiveFilters(snp, filters.setting, filters.mask ^ filters.setting,
                                 reset_multicast ? TRUE : FALSE, filters.multicast_count,
                                 reset_multicast ? nullptr : filters.multicast.data()));
  return present;
}

Result<bool> ProbeStarted(EFI_SIMPLE_NETWORK_PROTOCOL* snp) {
  if (EFI_ERROR(snp->Initialize(snp, 0, 0))) return Failure(EFI_DEVICE_ERROR);
  const bool present = snp->Mode->MediaPresent != FALSE;
  snp->Shutdown(snp);
  return present;
}

Result<bool> ProbeStopped(EFI_SIMPLE_NETWORK_PROTOCOL* snp) {
  if (const EFI_STATUS status = snp->Start(snp); EFI_ERROR(status)) {
    snp->Stop(snp);
    return Failure(status);
  }
  if (EFI_ERROR(snp->Initialize(snp, 0, 0))) {
    snp->Stop(snp);
    return Failure(EFI_DEVICE_ERROR);
  }
  const bool present = snp->Mode->MediaPresent != FALSE;
  snp->Shutdown(snp);
  snp->Stop(snp);
  return present;
}

// EFI_UNSUPPORTED when the adapter cannot report its media state this way.
Result<EFI_STATUS> MediaStateByAdapterInformation(EFI_HANDLE handle) {
  auto* info = static_cast<EFI_ADAPTER_INFORMATION_PROTOCOL*>(
      HandleProtocol(handle, EFI_ADAPTER_INFORMATION_PROTOCOL_GUID));
  if (info == nullptr) return Failure(EFI_UNSUPPORTED);
  void* block = nullptr;
  UINTN block_size = 0;
  const EFI_STATUS status = info->GetInformation(
      info, const_cast<EFI_GUID*>(&EFI_ADAPTER_INFO_MEDIA_STATE_GUID), &block, &block_size);
  const auto owned_block = Pooled<EFI_ADAPTER_INFO_MEDIA_STATE>::Adopt(block);
  TRY_STATUS(status);
  if (!owned_block) return Failure(EFI_DEVICE_ERROR);
  return owned_block->MediaState;
}

}  // namespace

std::optional<SimpleNetwork> FindSimpleNetworkHandle(EFI_HANDLE service_handle) {
  if (auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(
          HandleProtocol(service_handle, EFI_SIMPLE_NETWORK_PROTOCOL_GUID))) {
    return SimpleNetwork{service_handle, snp};
  }
  EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(service_handle);
  if (path == nullptr) return std::nullopt;
  EFI_HANDLE handle = nullptr;
  if (EFI_ERROR(TheBootServices()->LocateDevicePath(
          const_cast<EFI_GUID*>(&EFI_SIMPLE_NETWORK_PROTOCOL_GUID), &path, &handle))) {
    return std::nullopt;
  }
  auto* snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL*>(
      HandleProtocol(handle, EFI_SIMPLE_NETWORK_PROTOCOL_GUID));
  if (snp == nullptr) return std::nullopt;
  return SimpleNetwork{handle, snp};
}

Result<bool> DetectMediaBySnp(EFI_HANDLE service_handle) {
  const auto network = FindSimpleNetworkHandle(service_handle);
  if (!network) return Failure(EFI_INVALID_PARAMETER);
  EFI_SIMPLE_NETWORK_PROTOCOL* snp = network->protocol;
  if (snp->Mode->MediaPresentSupported == FALSE) return Failure(EFI_UNSUPPORTED);

  UINT32 interrupts = 0;
  TRY_STATUS(snp->GetStatus(snp, &interrupts, nullptr));
  if (snp->Mode->MediaPresent != FALSE) return true;

  switch (snp->Mode->State) {
    case EfiSimpleNetworkInitialized:
      return RestartInitialized(snp);
    case EfiSimpleNetworkStarted:
      return ProbeStarted(snp);
    case EfiSimpleNetworkStopped:
      return ProbeStopped(snp);
    default:
      return Failure(EFI_DEVICE_ERROR);
  }
}

Result<EFI_STATUS> DetectMediaState(EFI_HANDLE service_handle) {
  const auto network = FindSimpleNetworkHandle(service_handle);
  if (!network) return Failure(EFI_INVALID_PARAMETER);
  const auto state = MediaStateByAdapterInformation(network->handle);
  if (state || state.error() != EFI_UNSUPPORTED) return state;
  const bool present = TRY(DetectMediaBySnp(service_handle));
  return present ? EFI_SUCCESS : EFI_NO_MEDIA;
}
