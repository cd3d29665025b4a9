// The firmware management protocol: a device's firmware images, described by records whose
// layout grew with each descriptor version, so readers step by the DescriptorSize they are
// given rather than by a record size of their own.
#pragma once

#include "uefi/base_types.h"

// Defines the calling interface and binary layout for asking a device which firmware images it
// holds. A caller passes a buffer to GetImageInfo and gets back packed-together descriptors, a
// count, and the version and stride needed to walk them. The attribute bits are read from two
// fields of each descriptor, and the assertions pin the layout for both pointer sizes.
inline constexpr EFI_GUID EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID = {
    0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}};

inline constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

inline constexpr UINT64 IMAGE_ATTRIBUTE_IMAGE_UPDATABLE = 0x0000000000000001;
inline constexpr UINT64 IMAGE_ATTRIBUTE_RESET_REQUIRED = 0x0000000000000002;
inline constexpr UINT64 IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x0000000000000004;
inline constexpr UINT64 IMAGE_ATTRIBUTE_IN_USE = 0x0000000000000008;
inline constexpr UINT64 IMAGE_ATTRIBUTE_UEFI_IMAGE = 0x0000000000000010;

// Version 4; version 1 ends after Compatibilities, 2 after LowestSupportedImageVersion, 3 after
// HardwareInstance.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16* ImageIdName;
  UINT32 Version;
  CHAR16* VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  // A bit here has meaning only where the same bit is set in AttributesSupported, so test both
  // before trusting a clear bit.
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;
  UINT32 LastAttemptVersion;
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  void* Dependencies;
};

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL;
struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  // Record i starts i * DescriptorSize bytes into ImageInfo. A version 1 record on x86-64 ends at
  // 88, so record 1 may start at 88, where indexing this 120-byte type would land at 120.
  EFI_STATUS(EFIAPI* GetImageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                                   EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo,
                                   UINT32* DescriptorVersion, UINT8* DescriptorCount,
                                   UINTN* DescriptorSize, UINT32* PackageVersion,
                                   CHAR16** PackageVersionName);
  void* GetImage;
  void* SetImage;
  void* CheckImage;
  void* GetPackageInfo;
  void* SetPackageInfo;
};

#if defined(__x86_64__)
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
// LastAttemptStatus ends at 100; four padding bytes then align HardwareInstance to 104.
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);
#else
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, ImageId) == 24, "IA32 needs -malign-double");
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 72);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 88);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 104);
#endif
