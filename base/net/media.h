// Whether a network interface has its link: through the adapter information protocol when the
// adapter offers it, else through the simple network protocol, which may have to cycle the
// interface to refresh what it reports.
#pragma once

#include <optional>

#include "base/result.h"
#include "uefi/simple_network.h"

struct SimpleNetwork {
  EFI_HANDLE handle;
  EFI_SIMPLE_NETWORK_PROTOCOL* protocol;
};

// The simple network protocol behind a network service handle: on the handle itself, else on
// the handle closest to it along its device path.
std::optional<SimpleNetwork> FindSimpleNetworkHandle(EFI_HANDLE service_handle);

// True when the interface reports media. EFI_INVALID_PARAMETER without a simple network protocol,
// EFI_UNSUPPORTED when the interface cannot tell. The interface is left in the state it was found
// in, unless a step of cycling it fails: that step's status is the result, and a failing
// Initialize of a stopped or started interface gives EFI_DEVICE_ERROR.
Result<bool> DetectMediaBySnp(EFI_HANDLE service_handle);

// The media state, read once without waiting: EFI_SUCCESS with media, EFI_NO_MEDIA without, or
// the state the adapter information protocol reports (EFI_NOT_READY while it is being found).
Result<EFI_STATUS> DetectMediaState(EFI_HANDLE service_handle);
