// The adapter information protocol: typed information blocks that a network adapter reports,
// among them its media state.
#pragma once

#include "uefi/base_types.h"

inline constexpr EFI_GUID EFI_ADAPTER_INFORMATION_PROTOCOL_GUID = {
    0xE5DD1403, 0xD622, 0xC24E, {0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02}};

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  // The block is new pool memory that the caller frees.
  EFI_STATUS(EFIAPI* GetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                     EFI_GUID* InformationType, void** InformationBlock,
                                     UINTN* InformationBlockSize);
  EFI_STATUS(EFIAPI* SetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                     EFI_GUID* InformationType, void* InformationBlock,
                                     UINTN InformationBlockSize);
  EFI_STATUS(EFIAPI* GetSupportedTypes)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                        EFI_GUID** InfoTypesBuffer, UINTN* InfoTypesBufferCount);
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_MEDIA_STATE_GUID = {
    0xD7C74207, 0xA831, 0x4A26, {0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6}};

// EFI_SUCCESS with media present, EFI_NO_MEDIA without, EFI_NOT_READY while it is being found.
struct EFI_ADAPTER_INFO_MEDIA_STATE {
  EFI_STATUS MediaState;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_NETWORK_BOOT_GUID = {
    0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};

struct EFI_ADAPTER_INFO_NETWORK_BOOT {
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID = {
    0x114DA5EF, 0x2CF1, 0x4E12, {0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9}};

inline constexpr EFI_GUID EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID = {
    0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};

struct EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT {
  BOOLEAN Ipv6Support;
};

static_assert(sizeof(EFI_ADAPTER_INFORMATION_PROTOCOL) == 3 * sizeof(void*));
static_assert(sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT) == 8);
