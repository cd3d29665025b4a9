// The runtime architectural protocol of the PI specification. The DXE core links every runtime
// image and every event of the virtual-address-change group into these lists as they appear, in
// runtime memory, so that SetVirtualAddressMap can still reach them after boot services are gone.
// The core sets AtRuntime when boot services end; the runtime driver sets VirtualMode.
#pragma once

#include "uefi/list_entry.h"
#include "uefi/system_table.h"

inline constexpr EFI_GUID EFI_RUNTIME_ARCH_PROTOCOL_GUID = {
    0xB7DFB4E1, 0x052F, 0x449F, {0x87, 0xBE, 0x98, 0x18, 0xFC, 0x91, 0xB7, 0x33}};

struct EFI_RUNTIME_IMAGE_ENTRY {
  void* ImageBase;
  UINT64 ImageSize;
  // What the loader recorded to relocate the image again; its format is the loader's.
  void* RelocationData;
  EFI_HANDLE Handle;
  EFI_LIST_ENTRY Link;
};

struct EFI_RUNTIME_EVENT_ENTRY {
  UINT32 Type;
  EFI_TPL NotifyTpl;
  EFI_EVENT_NOTIFY NotifyFunction;
  void* NotifyContext;
  EFI_EVENT* Event;
  EFI_LIST_ENTRY Link;
};

struct EFI_RUNTIME_ARCH_PROTOCOL {
  EFI_LIST_ENTRY ImageHead;
  EFI_LIST_ENTRY EventHead;
  UINTN MemoryDescriptorSize;
  UINT32 MemoryDesciptorVersion;  // sic, as the PI standard spells it
  UINTN MemoryMapSize;
  EFI_MEMORY_DESCRIPTOR* MemoryMapPhysical;
  EFI_MEMORY_DESCRIPTOR* MemoryMapVirtual;
  BOOLEAN VirtualMode;
  BOOLEAN AtRuntime;
};

// Installed with no interface by the drivers behind the runtime services, so that drivers that
// need those services can wait for them in their dependency expressions.
inline constexpr EFI_GUID EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID = {
    0x27CFAC87, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_RESET_ARCH_PROTOCOL_GUID = {
    0x27CFAC88, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID = {
    0x1DA97072, 0xBDDC, 0x4B30, {0x99, 0xF1, 0x72, 0xA0, 0xB5, 0x6F, 0xFF, 0x2A}};
inline constexpr EFI_GUID EFI_VARIABLE_ARCH_PROTOCOL_GUID = {
    0x1E5668E2, 0x8481, 0x11D4, {0xBC, 0xF1, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
inline constexpr EFI_GUID EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID = {
    0x6441F818, 0x6362, 0x4E44, {0xB5, 0x70, 0x7D, 0xBA, 0x31, 0xDD, 0x24, 0x53}};

// ConvertPointer's disposition: a null pointer is left as it is instead of refused.
inline constexpr UINTN EFI_OPTIONAL_PTR = 0x00000001;

#if defined(__x86_64__)
static_assert(sizeof(EFI_RUNTIME_IMAGE_ENTRY) == 48);
static_assert(sizeof(EFI_RUNTIME_EVENT_ENTRY) == 56);
static_assert(offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryMapSize) == 48);
static_assert(offsetof(EFI_RUNTIME_ARCH_PROTOCOL, VirtualMode) == 72);
#else
static_assert(sizeof(EFI_RUNTIME_IMAGE_ENTRY) == 32);
static_assert(offsetof(EFI_RUNTIME_IMAGE_ENTRY, Link) == 24);
static_assert(sizeof(EFI_RUNTIME_EVENT_ENTRY) == 28);
static_assert(offsetof(EFI_RUNTIME_ARCH_PROTOCOL, MemoryMapSize) == 24);
static_assert(offsetof(EFI_RUNTIME_ARCH_PROTOCOL, VirtualMode) == 36);
#endif
