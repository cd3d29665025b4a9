// How MemoryVolume describes RAM disks in reserved memory to the operating system: each such disk
// is a structure of the NFIT, and the SSDT that declares the NVDIMM root device is installed with
// the first one. Only disks that lie wholly in reserved memory survive the boot, so only they are
// described.
#pragma once

#include "base/buffer.h"
#include "base/result.h"
#include "platform/ramdisk/nfit.h"
#include "uefi/acpi.h"

namespace ramdisk {

// Where the SSDT comes from: the raw sections of the driver's own firmware file, by instance.
class SectionSource {
 public:
  virtual Result<Buffer> RawSection(UINTN instance) = 0;

 protected:
  ~SectionSource() = default;
};

// The raw sections of the image's own file, read from the volume it was loaded from.
class OwnFileSections final : public SectionSource {
 public:
  OwnFileSections(EFI_HANDLE image, const EFI_GUID& file_name) : image_(image), name_(file_name) {}
  Result<Buffer> RawSection(UINTN instance) override;

 private:
  EFI_HANDLE image_;
  EFI_GUID name_;
};

class AcpiPublication {
 public:
  explicit AcpiPublication(SectionSource& sections) : sections_(sections) {}

  // Finds the ACPI table and SDT protocols; without both nothing is ever published.
  void Locate();
  bool Located() const { return table_ != nullptr; }

  // Adds a structure for the disk (the SSDT and a new table for the first). EFI_NOT_FOUND for a
  // disk outside reserved memory. A table that cannot be replaced is put back as it was.
  Result<> Add(const NfitRange& range);
  // Takes the disk's structure out again; the last one takes the table and the SSDT with it.
  // A table without the disk's structure is left alone.
  Result<> Withdraw(const NfitRange& range);

 private:
  struct InstalledTable {
    Buffer bytes;
    UINTN key;
  };
  Result<InstalledTable> FindNfit() const;
  Result<UINTN> Install(ByteView table);
  Result<> InstallSsdt();
  // Uninstalls the old table and installs its successor, or puts the old one back.
  Result<> Replace(const InstalledTable& old, ByteView successor);

  SectionSource& sections_;
  EFI_ACPI_TABLE_PROTOCOL* table_ = nullptr;
  EFI_ACPI_SDT_PROTOCOL* sdt_ = nullptr;
  bool ssdt_installed_ = false;
  UINTN ssdt_key_ = 0;
};

// True when a reserved-memory descriptor of the UEFI memory map holds the whole range.
Result<bool> InReservedMemory(UINT64 base, UINT64 length);

}  // namespace ramdisk
