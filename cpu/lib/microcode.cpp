#include "cpu/lib/microcode.h"

#include "base/hardware.h"
#include "cpu/lib/processor_vendor.h"

namespace cpu {
namespace {

constexpr uint32_t kPlatformIdMsr = 0x17;
constexpr uint32_t kPlatformIdShift = 50;
constexpr uint32_t kBiosSignatureMsr = 0x8B;
constexpr uint32_t kBiosUpdateTriggerMsr = 0x79;
constexpr uint32_t kCpuidFeatures = 1;

constexpr uint32_t kHeaderVersion = 1;
constexpr size_t kHeaderSize = sizeof(MicrocodeHeader);
constexpr uint32_t kDefaultDataSize = 2000;
constexpr uint32_t kDefaultTotalSize = 2048;
constexpr size_t kResyncStep = 1024;

uint32_t Sum32(ByteView bytes) {
  uint32_t sum = 0;
  for (size_t at = 0; at + 4 <= bytes.size(); at += 4) sum += LoadFrom<uint32_t>(bytes, at);
  return sum;
}

bool FlagsMatch(uint32_t flags, uint8_t platform_id) {
  return platform_id < 32 && (flags & (1u << platform_id)) != 0;
}

// An entry of the extended table that names the processor and whose corrected checksum holds.
bool ExtendedTableMatches(ByteView update, const MicrocodeHeader& header, size_t data_size,
                          ProcessorIdentity processor) {
  const size_t extended_size = update.size() - kHeaderSize - data_size;
  if (extended_size == 0 || extended_size % 4 != 0) return false;
  ByteReader reader(update.subspan(kHeaderSize + data_size));
  auto table = reader.Read<MicrocodeExtendedTableHeader>();
  if (!table.has_value()) return false;
  const size_t entries_size = size_t{table->Count} * sizeof(MicrocodeExtendedSignature);
  if (table->Count > reader.Remaining() / sizeof(MicrocodeExtendedSignature)) return false;
  if (Sum32(update.subspan(kHeaderSize + data_size,
                           sizeof(MicrocodeExtendedTableHeader) + entries_size)) != 0) {
    return false;
  }
  for (uint32_t i = 0; i < table->Count; ++i) {
    const auto read = reader.Read<MicrocodeExtendedSignature>();
    if (!read.has_value()) return false;
    const MicrocodeExtendedSignature entry = *read;
    const uint32_t corrected = 0 - header.ProcessorSignature - header.ProcessorFlags -
                               header.Checksum + entry.ProcessorSignature + entry.ProcessorFlags +
                               entry.Checksum;
    if (entry.ProcessorSignature == processor.signature &&
        FlagsMatch(entry.ProcessorFlags, processor.platform_id) && corrected == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<MicrocodeCandidate> FindMicrocodeUpdate(ByteView region,
                                                      ProcessorIdentity processor) {
  std::optional<MicrocodeCandidate> best;
  uint32_t best_revision = 0;
  size_t offset = 0;
  while (offset <= region.size() && region.size() - offset >= kHeaderSize) {
    const auto header = LoadFrom<MicrocodeHeader>(region, offset);
    const size_t data_size = header.DataSize != 0 ? header.DataSize : kDefaultDataSize;
    const size_t total_size = header.DataSize != 0 ? header.TotalSize : kDefaultTotalSize;
    // A total size that cannot hold the header and data would stall the walk or send the sums
    // past the update; such bytes are not an update, so look again a little further on.
    if (total_size < data_size + kHeaderSize || total_size > region.size() - offset ||
        total_size % 4 != 0) {
      offset += kResyncStep;
      continue;
    }
    const ByteView update = region.subspan(offset, total_size);
    if (Sum32(update.first(kHeaderSize + data_size)) != 0) {
      offset += total_size;
      continue;
    }
    if (header.HeaderVersion != kHeaderVersion) {
      offset += kResyncStep;
      continue;
    }
    const bool newer = header.UpdateRevision > best_revision;
    const bool fits = header.ProcessorSignature == processor.signature &&
                      FlagsMatch(header.ProcessorFlags, processor.platform_id);
    if (newer && (fits || ExtendedTableMatches(update, header, data_size, processor))) {
      best = MicrocodeCandidate{offset, header.UpdateRevision};
      best_revision = header.UpdateRevision;
    }
    offset += total_size;
  }
  return best;
}

ProcessorIdentity ReadProcessorIdentity() {
  ProcessorIdentity identity = {hw::Cpuid(kCpuidFeatures).eax, 0};
  if (!IsAmdProcessor()) {
    identity.platform_id =
        static_cast<uint8_t>((hw::ReadMsr(kPlatformIdMsr) >> kPlatformIdShift) & 7);
  }
  return identity;
}

uint32_t ReadMicrocodeRevision() {
  hw::WriteMsr(kBiosSignatureMsr, 0);
  hw::Cpuid(kCpuidFeatures);
  return static_cast<uint32_t>(hw::ReadMsr(kBiosSignatureMsr) >> 32);
}

void LoadMicrocode(const MicrocodeRegion& region, bool first_thread_of_core,
                   const ProcessorMicrocode* bsp, ProcessorMicrocode& self) {
  if (region.bytes.empty()) return;
  self.revision = ReadMicrocodeRevision();
  if (!first_thread_of_core) return;
  std::optional<MicrocodeCandidate> candidate;
  if (bsp != nullptr && bsp != &self && bsp->identity == self.identity &&
      bsp->header_address != 0 && bsp->header_address >= region.base &&
      bsp->header_address - region.base + kHeaderSize <= region.bytes.size()) {
    const size_t offset = static_cast<size_t>(bsp->header_address - region.base);
    candidate =
        MicrocodeCandidate{offset, LoadFrom<MicrocodeHeader>(region.bytes, offset).UpdateRevision};
  } else {
    candidate = FindMicrocodeUpdate(region.bytes, self.identity);
  }
  if (!candidate.has_value()) return;
  self.header_address = region.base + candidate->offset;
  if (self.revision >= candidate->revision) return;
  hw::WriteMsr(kBiosUpdateTriggerMsr, self.header_address + kHeaderSize);
  self.revision = ReadMicrocodeRevision();
}

Result<> WriteMicrocodePatchHob(MutableByteView payload, uint64_t region_base, uint64_t region_size,
                                std::span<const ProcessorMicrocode> processors) {
  ByteWriter writer(payload);
  TRY(writer.Write(region_base));
  TRY(writer.Write(region_size));
  TRY(writer.Write(static_cast<uint32_t>(processors.size())));
  TRY(writer.Write(uint32_t{0}));
  for (const auto& processor : processors) {
    const uint64_t offset =
        processor.header_address != 0 ? processor.header_address - region_base : ~uint64_t{0};
    TRY(writer.Write(offset));
  }
  return {};
}

}  // namespace cpu
