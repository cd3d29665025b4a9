#include "platform/sec/hand_off.h"

#include <cstring>

#include "base/debug/serial_log.h"
#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "base/print/format.h"
#include "platform/sec/gdt.h"
#include "uefi/pi/security_phase.h"

extern "C" char SecExceptionStubs[];

namespace {

// Temporary RAM: the foundation's heap below, the stack (on which this code already runs) above.
constexpr uint64_t kTemporaryRam = 0x810000;
constexpr uint64_t kTemporaryRamSize = 0x10000;
constexpr uint64_t kHeapSize = 0x8000;
constexpr uint64_t kStack = kTemporaryRam + kHeapSize;
constexpr uint64_t kStackSize = kTemporaryRamSize - kHeapSize;

// The security phase's data page, kept for an S3 resume: the IDT and the word below it, which
// holds the PEI services pointer.
constexpr uint64_t kDataPage = 0x807000;
constexpr uint64_t kIdt = kDataPage + 16;
constexpr uint32_t kVectorCount = 32;
constexpr uint32_t kStubSize = 16;
constexpr uint8_t kInterruptGate = 0x8E;
// Vectors for which the processor pushes an error code: 8, 10-14, 17, 21, 29.
constexpr uint32_t kErrorCodeVectors = 0x20227D00;

#if defined(__x86_64__)
constexpr UINT16 kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr uint16_t kCodeSelector = kCode64Selector;
struct Gate {
  uint16_t offset_low;
  uint16_t selector;
  uint8_t stack_table;
  uint8_t type;
  uint16_t offset_middle;
  uint32_t offset_high;
  uint32_t reserved;
};
static_assert(sizeof(Gate) == 16);
#else
constexpr UINT16 kMachine = IMAGE_FILE_MACHINE_I386;
constexpr uint16_t kCodeSelector = kCode32Selector;
struct Gate {
  uint16_t offset_low;
  uint16_t selector;
  uint8_t reserved;
  uint8_t type;
  uint16_t offset_high;
};
static_assert(sizeof(Gate) == 8);
#endif

struct [[gnu::packed]] DescriptorTable {
  uint16_t limit;
  uintptr_t base;
};

void LoadIdt() {
  std::memset(hw::PhysicalPointer(kDataPage), 0, kIdt - kDataPage);
  auto* gates = static_cast<Gate*>(hw::PhysicalPointer(kIdt));
  for (uint32_t vector = 0; vector < kVectorCount; ++vector) {
    const auto stub = reinterpret_cast<uint64_t>(SecExceptionStubs + size_t{vector} * kStubSize);
    Gate gate{};
    gate.offset_low = static_cast<uint16_t>(stub);
    gate.selector = kCodeSelector;
    gate.type = kInterruptGate;
#if defined(__x86_64__)
    gate.offset_middle = static_cast<uint16_t>(stub >> 16);
    gate.offset_high = static_cast<uint32_t>(stub >> 32);
#else
    gate.offset_high = static_cast<uint16_t>(stub >> 16);
#endif
    gates[vector] = gate;
  }
  const DescriptorTable idtr{kVectorCount * sizeof(Gate) - 1, static_cast<uintptr_t>(kIdt)};
  asm volatile("lidt %0" : : "m"(idtr));
}

template <Printable... Args>
void Say(const CHAR8* format, const Args&... arguments) {
  CHAR8 line[128];
  const UINTN length = FormatAscii(line, sizeof(line), format, arguments...);
  // The engine ends lines with CR LF, and so does the serial log.
  for (UINTN i = 0; i < length; ++i) {
    if (line[i] != '\r') serial_log::Write({&line[i], 1});
  }
}

}  // namespace

extern "C" [[noreturn]] void SecExceptionHandler(uintptr_t vector, const uintptr_t* frame) {
  const bool error_code = vector < 32 && ((kErrorCodeVectors >> vector) & 1) != 0;
  Say("Zera: processor exception %u at 0x%lx before the early handlers; stopped\n", vector,
      static_cast<uint64_t>(frame[error_code ? 1 : 0]));
  for (;;) asm volatile("cli; hlt");
}

void EnterPeiFoundation(const VolumeLocation& boot_volume) {
  const ByteView bytes =
      BytesAt(hw::PhysicalPointer(boot_volume.base), static_cast<size_t>(boot_volume.size));
  const auto volume = FirmwareVolume::Parse(bytes);
  if (!volume) return;
  const auto file = volume->FindNextFile(EFI_FV_FILETYPE_PEI_CORE);
  if (!file) {
    serial_log::Write("Zera: the boot volume holds no PEI foundation\n");
    return;
  }
  auto section = FindSection(file->data, EFI_SECTION_PE32, 0, volume->IsFfs3());
  if (!section) section = FindSection(file->data, EFI_SECTION_TE, 0, volume->IsFfs3());
  if (!section) return;
  const ByteView image_bytes = section->section.data;
  const auto image = PeImage::Parse(image_bytes);
  // The volume builder placed and rebased it for where it lies.
  const uint64_t here = hw::PhysicalAddressOf(image_bytes.data());
  if (!image || image->Machine() != kMachine || image->ImageBase() != here - image->TeAdjust()) {
    serial_log::Write("Zera: the PEI foundation cannot run where it lies\n");
    return;
  }
  LoadIdt();
  const EFI_SEC_PEI_HAND_OFF hand_off{
      .DataSize = sizeof(EFI_SEC_PEI_HAND_OFF),
      .BootFirmwareVolumeBase = hw::PhysicalPointer(boot_volume.base),
      .BootFirmwareVolumeSize = static_cast<UINTN>(boot_volume.size),
      .TemporaryRamBase = hw::PhysicalPointer(kTemporaryRam),
      .TemporaryRamSize = kTemporaryRamSize,
      .PeiTemporaryRamBase = hw::PhysicalPointer(kTemporaryRam),
      .PeiTemporaryRamSize = kHeapSize,
      .StackBase = hw::PhysicalPointer(kStack),
      .StackSize = kStackSize,
  };
  const uint64_t entry = image->ImageBase() + image->EntryPoint();
  Say("Zera: entering the PEI foundation at 0x%lx\n", entry);
  auto* foundation = reinterpret_cast<EFI_PEI_CORE_ENTRY_POINT>(static_cast<uintptr_t>(entry));
  foundation(&hand_off, nullptr);
}
