// Reading SealedVault's boxes from outside SMM. SMRAM is the firmware's own memory, but it is read
// here with every count bounded and every record's signature checked, so that a damaged list ends
// in an error and not in a resume that copies at random.
#include "pei/sleep_waker/smm_lock_boxes.h"

#include <cstring>

#include "base/bytes.h"
#include "base/hardware.h"
#include "cpu/lib/smm_resume_state.h"
#include "storage/lib/lock_box_format.h"

namespace sleep_waker {
namespace {

constexpr uint32_t kMostBoxes = 0x10000;

// The MM communication header of this build's width.
struct CommunicateHeader {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};
static_assert(sizeof(CommunicateHeader) == (sizeof(void*) == 4 ? 20 : 24));
// The receiver takes the spare bytes behind a request, which keep the sizes the same in both
// widths.
constexpr size_t kSpare = sizeof(void*) == 4 ? 4 : 0;

template <typename T>
T ReadPhysical(uint64_t address) {
  const void* at = hw::PhysicalPointer(address);
  return at == nullptr ? T{} : LoadFrom<T>(BytesAt(at, sizeof(T)));
}

// The status of a request as the vault wrote it, with the error bit of its own width: any value
// not 0 is an error of that code.
EFI_STATUS AsStatus(UINT64 answer) {
  return answer == 0 ? EFI_SUCCESS : EncodeError(static_cast<UINTN>(answer & 0x7FFFFFFF));
}

// The request follows the header without a gap, whatever its alignment.
template <typename Request>
Result<Request> Communicate(const EFI_PEI_MM_COMMUNICATION_PPI& communication,
                            const Request& request) {
  alignas(8) uint8_t message[sizeof(CommunicateHeader) + sizeof(Request) + kSpare] = {};
  const CommunicateHeader header = {nv::kLockBoxServiceGuid, sizeof(Request)};
  std::memcpy(message, &header, sizeof(header));
  std::memcpy(message + sizeof(header), &request, sizeof(request));
  UINTN size = sizeof(message);
  TRY_STATUS(communication.Communicate(&communication, message, &size));
  return LoadFrom<Request>(ByteView(message), sizeof(header));
}

}  // namespace

Result<SmramLockBoxes> SmramLockBoxes::Find(uint64_t resume_state) {
  const UINT32 table = TRY(smm::FindSmmConfigurationTable(resume_state, nv::kLockBoxServiceGuid));
  const auto context = ReadPhysical<nv::SealedVaultContext>(table);
  if (context.Signature != nv::kLockBoxContextSignature || context.ListHead == 0) {
    return Failure(EFI_NOT_FOUND);
  }
  return SmramLockBoxes(static_cast<uint32_t>(context.ListHead));
}

template <typename Visit>
void SmramLockBoxes::ForEach(Visit&& visit) {
  uint32_t link = ReadPhysical<nv::LockBoxLink>(head_).ForwardLink;
  for (uint32_t count = 0; link != head_ && link != 0 && count < kMostBoxes; ++count) {
    const auto entry =
        ReadPhysical<nv::SealedVaultEntry>(uint64_t{link} - nv::kLockBoxEntryLinkOffset);
    if (entry.Signature != nv::kLockBoxEntrySignature) return;
    if (visit(entry)) return;
    link = entry.Link.ForwardLink;
  }
}

Result<> SmramLockBoxes::Restore(const EFI_GUID& guid, void* buffer, uint64_t* length) {
  if ((buffer == nullptr) != (length == nullptr)) return Failure(EFI_INVALID_PARAMETER);
  Result<> result = Failure(EFI_NOT_FOUND);
  ForEach([&](const nv::SealedVaultEntry& entry) {
    if (entry.Guid != guid) return false;
    result = [&]() -> Result<> {
      void* target = buffer;
      if (target == nullptr) {
        if ((entry.Attributes & nv::kLockBoxRestoreInPlace) == 0) {
          return Failure(EFI_WRITE_PROTECTED);
        }
        target = hw::PhysicalPointer(entry.Buffer);
      } else {
        const uint64_t room = *length;
        *length = entry.Length;
        if (room < entry.Length) return Failure(EFI_BUFFER_TOO_SMALL);
      }
      const void* copy = hw::PhysicalPointer(entry.SmramCopy);
      if (target == nullptr || copy == nullptr) return Failure(EFI_VOLUME_CORRUPTED);
      std::memcpy(target, copy, static_cast<size_t>(entry.Length));
      return {};
    }();
    return true;
  });
  return result;
}

void SmramLockBoxes::RestoreAllInPlace() {
  ForEach([](const nv::SealedVaultEntry& entry) {
    void* home = hw::PhysicalPointer(entry.Buffer);
    const void* copy = hw::PhysicalPointer(entry.SmramCopy);
    if ((entry.Attributes & nv::kLockBoxRestoreInPlace) != 0 && home != nullptr &&
        copy != nullptr) {
      std::memcpy(home, copy, static_cast<size_t>(entry.Length));
    }
    return false;
  });
}

Result<> RestoreByMm(const EFI_PEI_MM_COMMUNICATION_PPI& communication, const EFI_GUID& guid,
                     void* buffer, uint64_t* length) {
  const nv::LockBoxRestoreRequest request = {
      {nv::kLockBoxRestore, sizeof(nv::LockBoxRestoreRequest), ~UINT64{0}},
      guid,
      buffer == nullptr ? 0 : hw::PhysicalAddressOf(buffer),
      length == nullptr ? 0 : *length};
  const auto answer = TRY(Communicate(communication, request));
  if (length != nullptr) *length = answer.Length;
  TRY_STATUS(AsStatus(answer.Header.ReturnStatus));
  return {};
}

Result<> RestoreAllInPlaceByMm(const EFI_PEI_MM_COMMUNICATION_PPI& communication) {
  const nv::LockBoxRequestHeader request = {nv::kLockBoxRestoreAllInPlace,
                                            sizeof(nv::LockBoxRequestHeader), ~UINT64{0}};
  const auto answer = TRY(Communicate(communication, request));
  TRY_STATUS(AsStatus(answer.ReturnStatus));
  return {};
}

EFI_STATUS SendMmSignal(const EFI_PEI_MM_COMMUNICATION_PPI* communication, const EFI_GUID& guid) {
  if (communication == nullptr) return EFI_NOT_STARTED;
  CommunicateHeader header = {guid, 0};
  UINTN size = sizeof(header);
  return communication->Communicate(communication, &header, &size);
}

Result<SmramLockBoxes> SmmLockBoxes::FromSmram() {
  opener_.OpenAll();
  return SmramLockBoxes::Find(resume_state_);
}

Result<> SmmLockBoxes::Restore(const EFI_GUID& guid, void* buffer, uint64_t* length) {
  if ((buffer == nullptr) != (length == nullptr)) return Failure(EFI_INVALID_PARAMETER);
  if (communication_ != nullptr) {
    const Result<> sent = RestoreByMm(*communication_, guid, buffer, length);
    if (sent.has_value() || sent.error() != EFI_NOT_STARTED) return sent;
  }
  return TRY(FromSmram()).Restore(guid, buffer, length);
}

Result<> SmmLockBoxes::RestoreAllInPlace() {
  if (communication_ != nullptr) {
    const Result<> sent = RestoreAllInPlaceByMm(*communication_);
    if (sent.has_value() || sent.error() != EFI_NOT_STARTED) return sent;
  }
  TRY(FromSmram()).RestoreAllInPlace();
  return {};
}

}  // namespace sleep_waker
