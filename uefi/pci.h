// The PCI configuration space as the PCI Local Bus and PCI Express specifications lay it out:
// the registers of the common header and of bridges, their bits and the capability lists.
#pragma once

#include "uefi/base_types.h"

namespace pci {

// Configuration-space registers the enumerator and the PCI I/O layer name.
inline constexpr uint16_t kVendorId = 0x00;
inline constexpr uint16_t kDeviceId = 0x02;
inline constexpr uint16_t kCommand = 0x04;
inline constexpr uint16_t kStatus = 0x06;
inline constexpr uint16_t kRevisionAndClass = 0x08;
inline constexpr uint16_t kHeaderType = 0x0E;
inline constexpr uint16_t kBar0 = 0x10;
inline constexpr uint16_t kCapabilitiesPointer = 0x34;
inline constexpr uint16_t kExpansionRom = 0x30;
inline constexpr uint16_t kBridgeExpansionRom = 0x38;
inline constexpr uint16_t kBusNumbers = 0x18;  // primary, secondary, subordinate, latency
inline constexpr uint16_t kIoBaseLimit = 0x1C;
inline constexpr uint16_t kMemoryBaseLimit = 0x20;
inline constexpr uint16_t kPrefetchableBaseLimit = 0x24;
inline constexpr uint16_t kPrefetchableBaseUpper = 0x28;
inline constexpr uint16_t kPrefetchableLimitUpper = 0x2C;
inline constexpr uint16_t kIoBaseLimitUpper = 0x30;
inline constexpr uint16_t kBridgeControl = 0x3E;

inline constexpr uint16_t kCommandIo = 0x1;
inline constexpr uint16_t kCommandMemory = 0x2;
inline constexpr uint16_t kCommandBusMaster = 0x4;
inline constexpr uint8_t kHeaderTypeMask = 0x7F;
inline constexpr uint8_t kHeaderMultiFunction = 0x80;
inline constexpr uint8_t kHeaderDevice = 0;
inline constexpr uint8_t kHeaderBridge = 1;

// Further registers of the common header, and the card-bus bridge's capability pointer.
inline constexpr uint16_t kRevisionId = 0x08;
inline constexpr uint16_t kProgrammingInterface = 0x09;
inline constexpr uint16_t kSubclass = 0x0A;
inline constexpr uint16_t kBaseClass = 0x0B;
inline constexpr uint16_t kCacheLineSize = 0x0C;
inline constexpr uint16_t kLatencyTimer = 0x0D;
inline constexpr uint16_t kBist = 0x0F;
inline constexpr uint16_t kCardBusCapabilitiesPointer = 0x14;

inline constexpr uint16_t kStatusCapabilitiesList = 0x10;
inline constexpr uint8_t kHeaderCardBus = 2;
inline constexpr uint8_t kBistCapable = 0x80;
inline constexpr uint8_t kBistCompletionMask = 0x0F;

// Capability lists: an identifier byte, then the offset of the next capability. The list lies
// in the device-specific part of the header, from 0x40 on.
inline constexpr uint16_t kCapabilityNext = 1;
inline constexpr uint8_t kFirstCapabilityOffset = 0x40;
inline constexpr uint8_t kCapabilityPciExpress = 0x10;

// The sizes of the configuration space and of the PCI Express extended space, whose capability
// list starts right after the first 256 bytes; each header is a 16-bit identifier, a 4-bit
// version and a 12-bit next offset.
inline constexpr uint16_t kConfigSpaceSize = 0x100;
inline constexpr uint16_t kExtendedConfigSpaceSize = 0x1000;
inline constexpr uint16_t kFirstExtendedCapability = 0x100;

}  // namespace pci
