// The CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), which UEFI uses for its table
// headers, GPT headers and CalculateCrc32.
#pragma once

#include "base/bytes.h"

// Continues a running CRC: pass the previous result as `crc` to checksum data in pieces.
uint32_t Crc32(ByteView bytes, uint32_t crc = 0);
