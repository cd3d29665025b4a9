#include "platform/dxe_core/volume_protocol.h"

#include <cstring>

#include "platform/dxe_core/packed_sections.h"

namespace dxe {
namespace {

// The key of GetNextFile: where the search goes on, 0 before the first file.
using FileKey = UINT64;

EFI_FV_FILE_ATTRIBUTES AttributesOf(const FfsFile& file) {
  EFI_FV_FILE_ATTRIBUTES attributes =
      FfsDataAlignmentLog2(file.attributes) | EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  if ((file.attributes & FFS_ATTRIB_FIXED) != 0) attributes |= EFI_FV_FILE_ATTRIB_FIXED;
  return attributes;
}

}  // namespace

VolumeProtocol::VolumeProtocol(const FirmwareVolume& volume, MemoryServices& memory,
                               EFI_HANDLE parent)
    : volume_(volume),
      memory_(memory),
      protocol_(this, {
                          .GetVolumeAttributes = Thunk<&VolumeProtocol::GetVolumeAttributes>{},
                          .SetVolumeAttributes = Thunk<&VolumeProtocol::SetVolumeAttributes>{},
                          .ReadFile = Thunk<&VolumeProtocol::ReadFile>{},
                          .ReadSection = Thunk<&VolumeProtocol::ReadSection>{},
                          .WriteFile = Thunk<&VolumeProtocol::WriteFile>{},
                          .GetNextFile = Thunk<&VolumeProtocol::GetNextFile>{},
                          .KeySize = sizeof(FileKey),
                          .ParentHandle = parent,
                          .GetInfo = Thunk<&VolumeProtocol::GetInfo>{},
                          .SetInfo = Thunk<&VolumeProtocol::SetInfo>{},
                      }) {}

Result<> VolumeProtocol::GetVolumeAttributes(EFI_FV_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // Readable and nothing else: the volume is a copy in memory that nobody writes.
  *attributes = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS |
                (EFI_FV_ATTRIBUTES{volume_.AlignmentLog2()} << EFI_FV2_ALIGNMENT_SHIFT);
  return {};
}

Result<> VolumeProtocol::SetVolumeAttributes(EFI_FV_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return Failure(EFI_INVALID_PARAMETER);
  return Failure(EFI_UNSUPPORTED);
}

EFI_STATUS VolumeProtocol::Deliver(ByteView data, void** buffer, UINTN* size) {
  if (*buffer == nullptr) {
    void* block = nullptr;
    // A pool block of size 0 is still a block the caller may free.
    if (auto allocated = memory_.AllocatePool(EfiBootServicesData, data.size(), &block);
        !allocated) {
      return allocated.error();
    }
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    *buffer = block;
    *size = data.size();
    return EFI_SUCCESS;
  }
  const bool truncated = *size < data.size();
  const UINTN copied = truncated ? *size : data.size();
  if (copied != 0) std::memcpy(*buffer, data.data(), copied);
  *size = data.size();
  return truncated ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS VolumeProtocol::ReadFile(const EFI_GUID* name, void** buffer, UINTN* size,
                                    EFI_FV_FILETYPE* type, EFI_FV_FILE_ATTRIBUTES* attributes,
                                    UINT32* authentication) {
  if (name == nullptr || size == nullptr || type == nullptr || attributes == nullptr ||
      authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto file = volume_.FindFileByName(*name);
  if (!file.has_value()) return EFI_NOT_FOUND;
  *type = file->type;
  *attributes = AttributesOf(*file);
  *authentication = 0;
  if (buffer == nullptr) {
    *size = file->data.size();
    return EFI_SUCCESS;
  }
  return Deliver(file->data, buffer, size);
}

EFI_STATUS VolumeProtocol::ReadSection(const EFI_GUID* name, EFI_SECTION_TYPE type, UINTN instance,
                                       void** buffer, UINTN* size, UINT32* authentication) {
  if (name == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto file = volume_.FindFileByName(*name);
  if (!file.has_value() || file->type == EFI_FV_FILETYPE_RAW) return EFI_NOT_FOUND;
  PackedSections packed;
  const auto found = FindSection(file->data, type, instance, volume_.IsFfs3(), &packed);
  if (!found.has_value()) return EFI_NOT_FOUND;
  *authentication = found->authentication;
  return Deliver(found->section.data, buffer, size);
}

Result<> VolumeProtocol::WriteFile(UINT32, EFI_FV_WRITE_POLICY, EFI_FV_WRITE_FILE_DATA*) {
  return Failure(EFI_WRITE_PROTECTED);
}

Result<> VolumeProtocol::GetNextFile(void* key, EFI_FV_FILETYPE* type, EFI_GUID* name,
                                     EFI_FV_FILE_ATTRIBUTES* attributes, UINTN* size) {
  if (key == nullptr || type == nullptr || name == nullptr || attributes == nullptr ||
      size == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  FileKey at;
  std::memcpy(&at, key, sizeof(at));
  if (at > volume_.Bytes().size()) return Failure(EFI_NOT_FOUND);
  // The search goes on from the end of the file it returned last: a file of no size there.
  FfsFile cursor{};
  cursor.offset = static_cast<size_t>(at);
  const FfsFile file = TRY(volume_.FindNextFile(*type, at == 0 ? nullptr : &cursor));
  *type = file.type;
  *name = file.name;
  *attributes = AttributesOf(file);
  *size = file.data.size();
  at = file.offset + file.Size();
  std::memcpy(key, &at, sizeof(at));
  return {};
}

Result<> VolumeProtocol::GetInfo(const EFI_GUID*, UINTN*, void*) {
  return Failure(EFI_UNSUPPORTED);
}

Result<> VolumeProtocol::SetInfo(const EFI_GUID*, UINTN, const void*) {
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace dxe
