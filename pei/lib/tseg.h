// The SMRAM controls of QEMU's Q35 host bridge as the SMRAM access interfaces of both phases
// drive them: whether TSEG is locked or open, opening and closing it, its size, and the two
// descriptors that describe it. The first 4 KB of TSEG keep the processor driver's resume state
// and are never handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pei/lib/pci_config.h"
#include "uefi/pi/mm_ppis.h"

namespace pei {

inline constexpr uint32_t kDefaultSmbaseControl = PciAddress(0, 0, 0, 0x9C);
inline constexpr uint32_t kSmramControl = PciAddress(0, 0, 0, 0x9D);
inline constexpr uint32_t kExtendedSmramControl = PciAddress(0, 0, 0, 0x9E);
inline constexpr uint32_t kTsegBase = PciAddress(0, 0, 0, 0xAC);

inline constexpr uint8_t kSmramLock = 0x10;
inline constexpr uint8_t kTsegEnable = 0x01;  // set: TSEG is SMRAM, reached only in SMM
inline constexpr uint8_t kTsegSizeMask = 0x06;
inline constexpr uint8_t kTseg1Mb = 0, kTseg2Mb = 2, kTseg8Mb = 4, kTsegExtended = 6;
inline constexpr uint8_t kDefaultSmbaseLocked = 2;
inline constexpr uint64_t kResumeStateSize = 0x1000;
inline constexpr size_t kTsegDescriptorCount = 2;

struct TsegState {
  bool locked;
  bool open;
};

TsegState ReadTsegState();
void SetTsegClosed(bool closed);

// TSEG's size by its size code; `extended_megabytes` is what the extended code stands for.
uint64_t TsegSize(uint64_t extended_megabytes);

// The resume state's descriptor, then the free SMRAM above it, both in `state`.
void DescribeTseg(TsegState state, uint64_t extended_megabytes,
                  EFI_SMRAM_DESCRIPTOR (&map)[kTsegDescriptorCount]);

}  // namespace pei
