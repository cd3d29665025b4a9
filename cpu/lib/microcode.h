// Processor microcode updates in the vendor's published format: finding the newest update that
// fits a processor in a region of updates, loading it, and the record that tells later phases
// which update each processor took.
#pragma once

#include <optional>
#include <span>

#include "base/bytes.h"

namespace cpu {

struct [[gnu::packed]] MicrocodeHeader {
  uint32_t HeaderVersion;
  uint32_t UpdateRevision;
  uint32_t Date;
  uint32_t ProcessorSignature;
  uint32_t Checksum;
  uint32_t LoaderRevision;
  uint32_t ProcessorFlags;
  uint32_t DataSize;
  uint32_t TotalSize;
  uint32_t Reserved[3];
};
static_assert(sizeof(MicrocodeHeader) == 48);

struct [[gnu::packed]] MicrocodeExtendedTableHeader {
  uint32_t Count;
  uint32_t Checksum;
  uint32_t Reserved[3];
};
static_assert(sizeof(MicrocodeExtendedTableHeader) == 20);

struct [[gnu::packed]] MicrocodeExtendedSignature {
  uint32_t ProcessorSignature;
  uint32_t ProcessorFlags;
  uint32_t Checksum;
};
static_assert(sizeof(MicrocodeExtendedSignature) == 12);

// A processor as the updates name it: CPUID 1 EAX and the platform id of MSR 0x17.
struct ProcessorIdentity {
  uint32_t signature;
  uint8_t platform_id;
  friend constexpr bool operator==(const ProcessorIdentity&, const ProcessorIdentity&) = default;
};

// One processor in the request to the platform's shadow-microcode service.
struct [[gnu::packed]] MicrocodeCpuId {
  uint32_t ProcessorSignature;
  uint8_t PlatformId;
  uint8_t Reserved[3];
};
static_assert(sizeof(MicrocodeCpuId) == 8);

struct MicrocodeCandidate {
  size_t offset;  // of the update's header in the region
  uint32_t revision;
};

// The update of highest revision in `region` that fits the processor, by its own signature or
// an entry of its extended table. Damaged updates are stepped over.
std::optional<MicrocodeCandidate> FindMicrocodeUpdate(ByteView region, ProcessorIdentity processor);

ProcessorIdentity ReadProcessorIdentity();
// The revision the processor runs, as MSR 0x8B reports it after CPUID 1.
uint32_t ReadMicrocodeRevision();

// Where updates lie: their physical address and their bytes.
struct MicrocodeRegion {
  uint64_t base;
  ByteView bytes;
};

// One processor's part of the loading.
struct ProcessorMicrocode {
  ProcessorIdentity identity;
  uint64_t header_address = 0;  // 0 when no update fits
  uint32_t revision = 0;        // what the processor runs afterwards
};

// Loads the newest fitting update on the running processor. Only the first thread of a core
// loads; an AP that looks like the BSP takes the BSP's update without searching.
void LoadMicrocode(const MicrocodeRegion& region, bool first_thread_of_core,
                   const ProcessorMicrocode* bsp, ProcessorMicrocode& self);

// The payload of the microcode-patch HOB: region address and size, processor count, then each
// processor's update offset from the region, or all ones.
inline constexpr size_t MicrocodePatchHobSize(size_t processors) { return 24 + 8 * processors; }
Result<> WriteMicrocodePatchHob(MutableByteView payload, uint64_t region_base, uint64_t region_size,
                                std::span<const ProcessorMicrocode> processors);

}  // namespace cpu
