#include "platform/sec/boot_volumes.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <string_view>

#include "base/debug/serial_log.h"
#include "base/formats/firmware_volume.h"
#include "base/formats/packed_volumes.h"
#include "base/hardware.h"

namespace {

// The code flash ends at 4 GB.
constexpr uint64_t kCodeFlashSize = ZERA_CODE_FLASH_SIZE;
constexpr uint64_t kCodeFlashBase = 0x100000000 - kCodeFlashSize;

// Where each volume must go: the places the PEI foundation and the DXE loader expect.
struct RamWindow {
  VolumeRole role;
  std::string_view name;
  uint64_t base;
  uint64_t size;
};
constexpr RamWindow kWindows[] = {
    {VolumeRole::kBoot, "boot volume", 0x820000, 0xE0000},
    {VolumeRole::kDxe, "DXE volume", 0x900000, 0xD00000},
};

// RAM that nothing uses yet on a normal boot: the decoder's workspace. There is none to spare
// during an S3 resume, which is why the boot volume is stored rather than packed.
constexpr uint64_t kZstdWorkspace = 0x100000;
constexpr size_t kZstdWorkspaceSize = 0x40000;

// One line of text for the serial port, built on the stack (this phase has no writable data).
class Line {
 public:
  Line& operator<<(std::string_view text) {
    for (char c : text) {
      if (length_ < sizeof(text_)) text_[length_++] = c;
    }
    return *this;
  }
  Line& Hex(uint64_t value) {
    char digits[18] = {'0', 'x'};
    int count = 0;
    do {
      digits[17 - count++] = "0123456789ABCDEF"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    *this << std::string_view(digits, 2) << std::string_view(digits + 18 - count, count);
    return *this;
  }
  Line& Decimal(uint32_t value) {
    char digits[10];
    int count = 0;
    do {
      digits[9 - count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return *this << std::string_view(digits + 10 - count, count);
  }
  void Print() {
    *this << "\n";
    serial_log::Write({text_, length_});
  }

 private:
  char text_[128];
  size_t length_ = 0;
};

class StaticZstd final : public ZstdDecoder {
 public:
  Result<size_t> Decode(ByteView frame, MutableByteView out) override {
    if (ZSTD_estimateDCtxSize() > kZstdWorkspaceSize) return Failure(EFI_OUT_OF_RESOURCES);
    ZSTD_DCtx* context =
        ZSTD_initStaticDCtx(hw::PhysicalPointer(kZstdWorkspace), kZstdWorkspaceSize);
    if (context == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
    const size_t size =
        ZSTD_decompressDCtx(context, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(size)) return Failure(EFI_VOLUME_CORRUPTED);
    return size;
  }
};

ByteView CodeFlash() {
  return BytesAt(hw::PhysicalPointer(kCodeFlashBase), static_cast<size_t>(kCodeFlashSize));
}

const RamWindow* WindowOf(VolumeRole role) {
  for (const RamWindow& window : kWindows) {
    if (window.role == role) return &window;
  }
  return nullptr;
}

std::string_view Reason(EFI_STATUS status) {
  if (status == EFI_CRC_ERROR) return "its bytes in flash fail their CRC";
  if (status == EFI_UNSUPPORTED) return "it is packed in an unknown way";
  if (status == EFI_OUT_OF_RESOURCES) return "the decoder needs more room than it has";
  if (status == EFI_INVALID_PARAMETER) return "it does not fit its place in RAM";
  return "it is damaged";
}

Result<> Fail(std::string_view what, EFI_STATUS status) {
  (Line() << "Zera: " << what << ": " << Reason(status)).Print();
  return Failure(status);
}

Result<> Unpack(ByteView flash, const PackedVolume& packed, const RamWindow& window) {
  if (packed.Destination != window.base || packed.UnpackedSize > window.size) {
    return Fail(window.name, EFI_INVALID_PARAMETER);
  }
  const MutableByteView destination{static_cast<uint8_t*>(hw::PhysicalPointer(window.base)),
                                    packed.UnpackedSize};
  StaticZstd zstd;
  if (auto unpacked = UnpackVolume(flash, packed, destination, zstd); !unpacked) {
    return Fail(window.name, unpacked.error());
  }
  const auto volume = FirmwareVolume::Parse(destination);
  if (!volume || !volume->CheckHeader() || volume->Bytes().size() != destination.size()) {
    return Fail(window.name, EFI_VOLUME_CORRUPTED);
  }
  uint32_t files = 0;
  for (auto file = volume->FindNextFile(EFI_FV_FILETYPE_ALL); file;
       file = volume->FindNextFile(EFI_FV_FILETYPE_ALL, &*file)) {
    ++files;
  }
  Line line;
  line << "Zera: " << window.name << " at ";
  line.Hex(window.base) << ", ";
  line.Hex(packed.UnpackedSize) << " bytes, ";
  line.Decimal(files) << (files == 1 ? " file, " : " files, ")
                      << (packed.Method == PackMethod::kZstd ? "zstd" : "stored") << " in ";
  line.Hex(packed.PackedSize) << " bytes of flash";
  line.Print();
  return {};
}

Result<PackedVolumes> ReadTable() {
  auto table = PackedVolumes::Parse(CodeFlash());
  if (!table) {
    (Line() << "Zera: the code flash has no valid table of volumes").Print();
    return Failure(table.error());
  }
  return table;
}

}  // namespace

Result<VolumeLocation> UnpackVolumes(bool s3_resume) {
  const PackedVolumes table = TRY(ReadTable());
  for (uint32_t index = 0; index < table.Count(); ++index) {
    const PackedVolume& packed = table[index];
    const RamWindow* window = WindowOf(packed.Role);
    if (window == nullptr) continue;  // a role for a later phase: not ours to unpack
    if (s3_resume && packed.Role != VolumeRole::kBoot) {
      (Line() << "Zera: " << window->name << " left in place for the S3 resume").Print();
      continue;
    }
    TRY(Unpack(CodeFlash(), packed, *window));
  }
  return BootVolume();
}

Result<VolumeLocation> BootVolume() {
  const PackedVolumes table = TRY(ReadTable());
  const PackedVolume boot = TRY(table.Find(VolumeRole::kBoot));
  return VolumeLocation{boot.Destination, boot.UnpackedSize};
}
