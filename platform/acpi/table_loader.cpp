#include "platform/acpi/table_loader.h"

#include <cstring>

namespace acpi {
namespace {

constexpr size_t kFileNameSize = 56;
constexpr size_t kCommandSize = 128;

enum Command : uint32_t {
  kAllocate = 1,
  kAddPointer = 2,
  kAddChecksum = 3,
  kWritePointer = 4,
};

constexpr uint8_t kZoneHigh = 1;
constexpr uint8_t kZoneFseg = 2;

struct [[gnu::packed]] AllocateCommand {
  char file[kFileNameSize];
  uint32_t alignment;
  uint8_t zone;
};

struct [[gnu::packed]] AddPointerCommand {
  char destination[kFileNameSize];
  char source[kFileNameSize];
  uint32_t offset;
  uint8_t size;
};

struct [[gnu::packed]] AddChecksumCommand {
  char file[kFileNameSize];
  uint32_t result_offset;
  uint32_t start;
  uint32_t length;
};

struct [[gnu::packed]] WritePointerCommand {
  char destination[kFileNameSize];
  char source[kFileNameSize];
  uint32_t destination_offset;
  uint32_t source_offset;
  uint8_t size;
};

static_assert(sizeof(WritePointerCommand) + sizeof(uint32_t) <= kCommandSize);

// A file name must end inside its field.
Result<std::string_view> NameOf(const char (&field)[kFileNameSize]) {
  // A loop, because the firmware has no memchr.
  size_t length = 0;
  while (length < kFileNameSize && field[length] != 0) ++length;
  if (length == 0 || length == kFileNameSize) return Failure(EFI_PROTOCOL_ERROR);
  return std::string_view(field, length);
}

Blob* FindBlob(Vector<Blob>& blobs, std::string_view name) {
  for (Blob& blob : blobs) {
    if (name == std::string_view(blob.name)) return &blob;
  }
  return nullptr;
}

bool IsPointerSize(uint8_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

bool Fits(uint64_t offset, uint64_t length, size_t size) {
  return offset <= size && length <= size - offset;
}

class Loader {
 public:
  Loader(LoaderHost& host) : host_(host) {}

  Result<Vector<Blob>> Run(ByteView script) {
    if (script.size() % kCommandSize != 0) return Failure(EFI_PROTOCOL_ERROR);
    for (size_t at = 0; at < script.size(); at += kCommandSize) {
      const ByteView command = script.subspan(at, kCommandSize);
      const ByteView body = command.subspan(sizeof(uint32_t));
      switch (LoadFrom<uint32_t>(command)) {
        case kAllocate:
          TRY(Allocate(LoadFrom<AllocateCommand>(body)));
          break;
        case kAddPointer:
          TRY(AddPointer(LoadFrom<AddPointerCommand>(body)));
          break;
        case kAddChecksum:
          TRY(AddChecksum(LoadFrom<AddChecksumCommand>(body)));
          break;
        case kWritePointer:
          TRY(WritePointer(LoadFrom<WritePointerCommand>(body)));
          break;
        default:
          // Commands this loader does not know are skipped, as newer QEMUs expect.
          break;
      }
    }
    return static_cast<Vector<Blob>&&>(blobs_);
  }

 private:
  Result<> Allocate(const AllocateCommand& command) {
    const std::string_view name = TRY(NameOf(command.file));
    if (FindBlob(blobs_, name) != nullptr) return Failure(EFI_PROTOCOL_ERROR);
    const uint32_t alignment = command.alignment == 0 ? 1 : command.alignment;
    if ((alignment & (alignment - 1)) != 0 ||
        (command.zone != kZoneHigh && command.zone != kZoneFseg)) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    Buffer contents = TRY(host_.ReadFile(name));
    const uint64_t address =
        TRY(host_.AllocateBlob(contents.size(), alignment, command.zone == kZoneFseg));
    if (!contents.empty()) std::memcpy(host_.Pointer(address), contents.data(), contents.size());
    Blob blob{};
    std::memcpy(blob.name, name.data(), name.size());
    blob.address = address;
    blob.size = contents.size();
    return blobs_.Append(blob);
  }

  Result<> AddPointer(const AddPointerCommand& command) {
    Blob* destination = FindBlob(blobs_, TRY(NameOf(command.destination)));
    Blob* source = FindBlob(blobs_, TRY(NameOf(command.source)));
    if (destination == nullptr || source == nullptr || !IsPointerSize(command.size) ||
        !Fits(command.offset, command.size, destination->size)) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    uint8_t* field = host_.Pointer(destination->address) + command.offset;
    uint64_t value = 0;
    std::memcpy(&value, field, command.size);
    // The field holds an offset into the source; it becomes that place's address.
    value += source->address;
    if (command.size < 8 && (value >> (command.size * 8)) != 0) return Failure(EFI_PROTOCOL_ERROR);
    std::memcpy(field, &value, command.size);
    return {};
  }

  Result<> AddChecksum(const AddChecksumCommand& command) {
    Blob* blob = FindBlob(blobs_, TRY(NameOf(command.file)));
    if (blob == nullptr || !Fits(command.start, command.length, blob->size) ||
        command.result_offset >= blob->size) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    uint8_t* bytes = host_.Pointer(blob->address);
    bytes[command.result_offset] = 0;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < command.length; ++i)
      sum = static_cast<uint8_t>(sum + bytes[command.start + i]);
    bytes[command.result_offset] = static_cast<uint8_t>(-sum);
    return {};
  }

  Result<> WritePointer(const WritePointerCommand& command) {
    const std::string_view destination = TRY(NameOf(command.destination));
    Blob* source = FindBlob(blobs_, TRY(NameOf(command.source)));
    if (source == nullptr || !IsPointerSize(command.size) ||
        command.source_offset >= source->size) {
      return Failure(EFI_PROTOCOL_ERROR);
    }
    const uint64_t value = source->address + command.source_offset;
    if (command.size < 8 && (value >> (command.size * 8)) != 0) return Failure(EFI_PROTOCOL_ERROR);
    return host_.WriteFile(destination, command.destination_offset,
                           ByteView(reinterpret_cast<const uint8_t*>(&value), command.size));
  }

  LoaderHost& host_;
  Vector<Blob> blobs_;
};

}  // namespace

Result<Vector<Blob>> RunTableLoader(ByteView script, LoaderHost& host) {
  Loader loader(host);
  return loader.Run(script);
}

}  // namespace acpi
