#include "base/image/debug_name.h"

#include <optional>

namespace {

// The fields this reader needs, by their offsets in the PE/COFF and TE headers.
constexpr UINT16 kDosSignature = 0x5A4D;  // "MZ"
constexpr size_t kDosNewHeaderOffset = 0x3C;
constexpr UINT16 kTeSignature = 0x5A56;      // "VZ"
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"

constexpr int64_t kTeStrippedSize = 6;
constexpr int64_t kTeDebugDirectory = 32;  // DataDirectory[1]
constexpr UINT32 kTeHeaderSize = 40;

constexpr int64_t kPeMachine = 4;
constexpr int64_t kPeOptionalHeader = 24;
constexpr int64_t kOptionalMagic = 0;
constexpr UINT16 kMachineIa32 = 0x014C;
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kMachineItanium = 0x0200;
constexpr UINT16 kPe32Magic = 0x10B;
constexpr UINT16 kPe32PlusMagic = 0x20B;

// Where NumberOfRvaAndSizes and DataDirectory lie in each optional header.
struct OptionalHeaderLayout {
  int64_t rva_count;
  int64_t directories;
};
constexpr OptionalHeaderLayout kPe32Layout = {92, 96};
constexpr OptionalHeaderLayout kPe32PlusLayout = {108, 112};

constexpr UINT32 kDebugDirectoryIndex = 6;
constexpr int64_t kDataDirectorySize = 8;

constexpr size_t kDebugEntrySize = 28;
constexpr int64_t kDebugEntryType = 12;
constexpr int64_t kDebugEntrySizeOfData = 16;
constexpr int64_t kDebugEntryAddressOfRawData = 20;
constexpr UINT32 kDebugTypeCodeView = 2;

// Each CodeView record kind keeps the file name at its own offset.
struct CodeViewKind {
  UINT32 signature;
  int64_t name_offset;
};
constexpr CodeViewKind kCodeViewKinds[] = {
    {0x3031424E, 16},  // "NB10"
    {0x53445352, 24},  // "RSDS"
    {0x434F544D, 20},  // "MTOC"
};

struct DataDirectory {
  UINT32 virtual_address;
  UINT32 size;
};

// Reads of the image at offsets that may come from the image itself.
class ImageBytes {
 public:
  explicit ImageBytes(ByteView bytes) : bytes_(bytes) {}

  template <typename T>
  std::optional<T> At(int64_t offset) const {
    if (offset < 0 || static_cast<uint64_t>(offset) > bytes_.size() ||
        bytes_.size() - static_cast<size_t>(offset) < sizeof(T)) {
      return std::nullopt;
    }
    return LoadFrom<T>(bytes_, static_cast<size_t>(offset));
  }

  // The text at `offset`, when its terminator lies inside the image.
  const CHAR8* TextAt(int64_t offset) const {
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes_.size()) return nullptr;
    for (size_t at = static_cast<size_t>(offset); at < bytes_.size(); ++at) {
      if (bytes_[at] == 0) return reinterpret_cast<const CHAR8*>(bytes_.data() + offset);
    }
    return nullptr;
  }

 private:
  ByteView bytes_;
};

// Where the debug directory is, and what to add to the addresses it holds.
struct DebugDirectory {
  int64_t offset;
  UINT32 size;
  int64_t adjustment;
};

std::optional<DebugDirectory> FindTeDebugDirectory(const ImageBytes& image, int64_t header) {
  const auto stripped = image.At<UINT16>(header + kTeStrippedSize);
  const auto directory = image.At<DataDirectory>(header + kTeDebugDirectory);
  if (!stripped || !directory || directory->virtual_address == 0) return std::nullopt;
  // A TE image drops the PE headers; its addresses still count them.
  const int64_t adjustment = int64_t{kTeHeaderSize} - *stripped;
  return DebugDirectory{header + directory->virtual_address + adjustment, directory->size,
                        adjustment};
}

std::optional<DebugDirectory> FindPeDebugDirectory(const ImageBytes& image, int64_t header) {
  const auto machine = image.At<UINT16>(header + kPeMachine);
  const auto magic = image.At<UINT16>(header + kPeOptionalHeader + kOptionalMagic);
  if (!machine || !magic) return std::nullopt;
  // The machine decides the layout; the magic only for a machine of neither width.
  const bool narrow = *machine == kMachineIa32;
  const bool wide = *machine == kMachineX64 || *machine == kMachineItanium;
  OptionalHeaderLayout layout;
  if (narrow || (!wide && *magic == kPe32Magic)) {
    layout = kPe32Layout;
  } else if (wide || *magic == kPe32PlusMagic) {
    layout = kPe32PlusLayout;
  } else {
    return std::nullopt;
  }
  const int64_t optional = header + kPeOptionalHeader;
  const auto count = image.At<UINT32>(optional + layout.rva_count);
  if (!count || *count <= kDebugDirectoryIndex) return std::nullopt;
  const auto directory = image.At<DataDirectory>(optional + layout.directories +
                                                 kDebugDirectoryIndex * kDataDirectorySize);
  if (!directory) return std::nullopt;
  return DebugDirectory{directory->virtual_address, directory->size, 0};
}

}  // namespace

const CHAR8* FindImageDebugName(ByteView bytes) {
  const ImageBytes image(bytes);
  int64_t header = 0;
  if (image.At<UINT16>(0) == kDosSignature) {
    const auto new_header = image.At<UINT32>(kDosNewHeaderOffset);
    if (!new_header) return nullptr;
    header = static_cast<UINT16>(*new_header);
  }

  std::optional<DebugDirectory> directory;
  if (image.At<UINT16>(header) == kTeSignature) {
    directory = FindTeDebugDirectory(image, header);
  } else if (image.At<UINT32>(header) == kPeSignature) {
    directory = FindPeDebugDirectory(image, header);
  }
  if (!directory) return nullptr;

  for (UINT32 at = 0; at + kDebugEntrySize <= directory->size; at += kDebugEntrySize) {
    const int64_t entry = directory->offset + at;
    const auto type = image.At<UINT32>(entry + kDebugEntryType);
    const auto data_size = image.At<UINT32>(entry + kDebugEntrySizeOfData);
    const auto data = image.At<UINT32>(entry + kDebugEntryAddressOfRawData);
    if (!type || !data_size || !data) return nullptr;
    if (*type != kDebugTypeCodeView || *data_size == 0) continue;
    const int64_t record = *data + directory->adjustment;
    const auto signature = image.At<UINT32>(record);
    if (!signature) continue;
    for (const CodeViewKind& kind : kCodeViewKinds) {
      if (*signature == kind.signature) return image.TextAt(record + kind.name_offset);
    }
  }
  return nullptr;
}
