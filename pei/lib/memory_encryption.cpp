#include "pei/lib/memory_encryption.h"

#include "base/hardware.h"

namespace pei {
namespace {

constexpr uint32_t kCpuidFeatures = 1;
constexpr uint32_t kHypervisorPresent = 1u << 31;  // ECX
constexpr uint32_t kCpuidMaxExtended = 0x80000000;
constexpr uint32_t kCpuidEncryption = 0x8000001F;
constexpr uint32_t kEncryptionSevSupported = 1u << 1;  // EAX
constexpr uint32_t kCbitPositionMask = 0x3F;           // EBX
constexpr uint32_t kSevStatusMsr = 0xC0010131;
constexpr uint64_t kSevEnabled = 1u << 0;
constexpr uint64_t kSevEsEnabled = 1u << 1;
constexpr uint64_t kUsableCbits = 0x000FFFFFC0000000ull;

bool ProcessorReportsSev() {
  if (hw::Cpuid(kCpuidMaxExtended).eax < kCpuidEncryption) return false;
  return (hw::Cpuid(kCpuidEncryption).eax & kEncryptionSevSupported) != 0;
}

}  // namespace

SevStatus ReadSevStatus() {
  if (!ProcessorReportsSev()) return {};
  const uint64_t status = hw::ReadMsr(kSevStatusMsr);
  return {(status & kSevEnabled) != 0, (status & kSevEsEnabled) != 0};
}

uint64_t GetEncryptionMask() {
  const uint32_t position = hw::Cpuid(kCpuidEncryption).ebx & kCbitPositionMask;
  const uint64_t mask = uint64_t{1} << position;
  return (mask & kUsableCbits) != 0 ? mask : 0;
}

bool IsSevWithoutEs() {
  if ((hw::Cpuid(kCpuidFeatures).ecx & kHypervisorPresent) == 0) return false;
  if (!ProcessorReportsSev()) return false;
  return (hw::ReadMsr(kSevStatusMsr) & (kSevEnabled | kSevEsEnabled)) == kSevEnabled;
}

}  // namespace pei
