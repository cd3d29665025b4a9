// The images of a PCI option-ROM file, one after another: which of them are UEFI drivers, and
// where the walk has to stop. Every offset and length comes from the file and is checked against
// its end before anything is read.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "base/vector.h"

inline constexpr UINT16 kRomSignature = 0xAA55;
inline constexpr UINT32 kEfiRomSignature = 0x0EF1;
inline constexpr UINT32 kPcirSignature = 0x52494350;  // "PCIR"
inline constexpr UINT8 kEfiCodeType = 3;
inline constexpr UINT8 kLastImageIndicator = 0x80;
inline constexpr UINT16 kBootServiceDriverSubsystem = 11;
inline constexpr UINT16 kRuntimeDriverSubsystem = 12;
inline constexpr UINT16 kRomUncompressed = 0;
inline constexpr UINT16 kRomCompressed = 1;
inline constexpr size_t kRomUnit = 512;

struct [[gnu::packed]] EfiRomHeader {
  UINT16 Signature;
  UINT16 InitializationSize;  // in 512-byte units
  UINT32 EfiSignature;
  UINT16 EfiSubsystem;
  UINT16 EfiMachineType;
  UINT16 CompressionType;
  UINT8 Reserved[8];
  UINT16 EfiImageHeaderOffset;
  UINT16 PcirOffset;
};
static_assert(sizeof(EfiRomHeader) == 0x1A);

struct [[gnu::packed]] PciDataStructure {
  UINT32 Signature;
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Reserved0;
  UINT16 Length;
  UINT8 Revision;
  UINT8 ClassCode[3];
  UINT16 ImageLength;  // in 512-byte units
  UINT16 CodeRevision;
  UINT8 CodeType;
  UINT8 Indicator;
  UINT16 Reserved1;
};
static_assert(sizeof(PciDataStructure) == 24);

struct RomDriver {
  UINT32 index;    // the image's place in the file, from 0
  ByteView bytes;  // the PE image, compressed or not
  bool compressed;
};

struct RomWalk {
  Vector<RomDriver> drivers;
  // The image whose header is missing or damaged, which ended the walk.
  bool corrupt = false;
  UINT32 corrupt_index = 0;
};

RomWalk WalkRomImages(ByteView rom);
