#include "ui/secure_boot/lib/authenticode_image.h"

#include <cstddef>

#include "uefi/pe_image.h"

namespace secure_boot {
namespace {

constexpr UINT16 kMachineArmThumb = 0x01C2;
constexpr UINT16 kMachineIa64 = 0x0200;

// Offsets from the PE signature.
constexpr size_t kOptionalHeaderAt = 4 + sizeof(IMAGE_FILE_HEADER);
constexpr size_t kChecksumAt = kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
constexpr size_t kAfterChecksum = kChecksumAt + sizeof(UINT32);
static_assert(kChecksumAt == kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum));

struct Layout {
  UINT16 magic;
  size_t directory_count_at;  // NumberOfRvaAndSizes
  size_t security_entry_at;
};

constexpr Layout kLayout32 = {
    IMAGE_NT_OPTIONAL_HDR32_MAGIC,
    kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes),
    kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
        IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY)};
constexpr Layout kLayout64 = {
    IMAGE_NT_OPTIONAL_HDR64_MAGIC,
    kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes),
    kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
        IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY)};
static_assert(kLayout32.security_entry_at == 152 && kLayout64.security_entry_at == 168);

Result<Layout> LayoutFor(UINT16 machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
    case IMAGE_FILE_MACHINE_EBC:
    case kMachineArmThumb:
      return kLayout32;
    case kMachineIa64:
    case IMAGE_FILE_MACHINE_AMD64:
    case IMAGE_FILE_MACHINE_ARM64:
      return kLayout64;
    default:
      return Failure(EFI_UNSUPPORTED);
  }
}

bool Inside(ByteView file, uint64_t offset, uint64_t size) {
  return offset <= file.size() && size <= file.size() - offset;
}

template <typename T>
Result<T> ReadAt(ByteView file, uint64_t offset) {
  if (!Inside(file, offset, sizeof(T))) return Failure(EFI_UNSUPPORTED);
  return LoadFrom<T>(file, static_cast<size_t>(offset));
}

Result<> Hash(AuthenticodeImage& image, ByteView file, uint64_t from, uint64_t to) {
  if (to < from || !Inside(file, from, to - from)) return Failure(EFI_UNSUPPORTED);
  if (to == from) return {};
  return image.hashed.Append(
      file.subspan(static_cast<size_t>(from), static_cast<size_t>(to - from)));
}

// The section headers with raw data, ordered by their file offsets; equal offsets keep the
// table's order.
Result<Vector<IMAGE_SECTION_HEADER>> SectionsByOffset(ByteView file, uint64_t table_at,
                                                      UINT16 count) {
  if (!Inside(file, table_at, uint64_t{count} * sizeof(IMAGE_SECTION_HEADER))) {
    return Failure(EFI_UNSUPPORTED);
  }
  Vector<IMAGE_SECTION_HEADER> sections;
  TRY(sections.Reserve(count));
  for (UINT16 index = 0; index < count; ++index) {
    const auto section = LoadFrom<IMAGE_SECTION_HEADER>(
        file, static_cast<size_t>(table_at + uint64_t{index} * sizeof(IMAGE_SECTION_HEADER)));
    if (section.SizeOfRawData == 0) continue;
    size_t at = sections.size();
    TRY(sections.Append(section));
    for (; at > 0 && sections[at - 1].PointerToRawData > section.PointerToRawData; --at) {
      sections[at] = sections[at - 1];
    }
    sections[at] = section;
  }
  return sections;
}

}  // namespace

Result<AuthenticodeImage> ReadAuthenticodeImage(ByteView file) {
  uint64_t pe = 0;
  if (TRY(ReadAt<UINT16>(file, 0)) == IMAGE_DOS_SIGNATURE) {
    pe = TRY(ReadAt<UINT32>(file, offsetof(IMAGE_DOS_HEADER, e_lfanew)));
  }
  if (TRY(ReadAt<UINT32>(file, pe)) != IMAGE_NT_SIGNATURE) return Failure(EFI_UNSUPPORTED);
  const auto header = TRY(ReadAt<IMAGE_FILE_HEADER>(file, pe + 4));
  const Layout layout = TRY(LayoutFor(header.Machine));
  // The machine says where the security entry lies; a magic that says otherwise would make the
  // ranges below overlap or skip bytes.
  if (TRY(ReadAt<UINT16>(file, pe + kOptionalHeaderAt)) != layout.magic) {
    return Failure(EFI_UNSUPPORTED);
  }
  const UINT32 header_size = TRY(ReadAt<UINT32>(
      file, pe + kOptionalHeaderAt + offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders)));
  static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) ==
                offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders));
  const UINT32 directories = TRY(ReadAt<UINT32>(file, pe + layout.directory_count_at));

  AuthenticodeImage image;
  TRY(Hash(image, file, 0, pe + kChecksumAt));
  IMAGE_DATA_DIRECTORY security = {};
  if (directories <= IMAGE_DIRECTORY_ENTRY_SECURITY) {
    // No security entry: an unsigned image, its headers hashed whole after the checksum.
    TRY(Hash(image, file, pe + kAfterChecksum, header_size));
  } else {
    security = TRY(ReadAt<IMAGE_DATA_DIRECTORY>(file, pe + layout.security_entry_at));
    if (security.Size != 0 && !Inside(file, security.VirtualAddress, security.Size)) {
      return Failure(EFI_UNSUPPORTED);
    }
    TRY(Hash(image, file, pe + kAfterChecksum, pe + layout.security_entry_at));
    TRY(Hash(image, file, pe + layout.security_entry_at + sizeof(IMAGE_DATA_DIRECTORY),
             header_size));
  }

  const auto sections = TRY(SectionsByOffset(
      file, pe + kOptionalHeaderAt + header.SizeOfOptionalHeader, header.NumberOfSections));
  uint64_t hashed = header_size;
  for (const IMAGE_SECTION_HEADER& section : sections) {
    TRY(Hash(image, file, section.PointerToRawData,
             uint64_t{section.PointerToRawData} + section.SizeOfRawData));
    hashed += section.SizeOfRawData;
  }
  if (file.size() > hashed) {
    // The rest of the file but the certificate table, which must not reach into what was hashed.
    if (file.size() - hashed < security.Size) return Failure(EFI_UNSUPPORTED);
    TRY(Hash(image, file, hashed, file.size() - security.Size));
  }
  if (security.Size != 0) image.certificates = file.subspan(security.VirtualAddress, security.Size);
  return image;
}

Result<Vector<WinCertificate>> ReadCertificateTable(ByteView table) {
  Vector<WinCertificate> certificates;
  size_t at = 0;
  while (at < table.size()) {
    const auto header = TRY(ReadAt<WIN_CERTIFICATE>(table, at));
    if (header.dwLength < sizeof(WIN_CERTIFICATE) || header.dwLength > table.size() - at) {
      return Failure(EFI_UNSUPPORTED);
    }
    TRY(certificates.Append(WinCertificate{
        header.wCertificateType,
        table.subspan(at + sizeof(WIN_CERTIFICATE), header.dwLength - sizeof(WIN_CERTIFICATE))}));
    const size_t step = (size_t{header.dwLength} + 7) & ~size_t{7};
    if (step > table.size() - at) break;
    at += step;
  }
  return certificates;
}

}  // namespace secure_boot
