// The protocol dump routines.
#include "shell/lib/protocol_dumps.h"

#include <algorithm>
#include <cstring>

#include "base/buffer.h"
#include "base/device_path/device_path.h"
#include "base/services.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/output.h"
#include "uefi/adapter_information.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"
#include "uefi/edid.h"
#include "uefi/graphics_output.h"
#include "uefi/loaded_image.h"
#include "uefi/partition_info.h"
#include "uefi/simple_text_input_ex.h"
#include "uefi/supported_efi_version.h"

namespace {

constexpr WideView kTooLongPrefix = u"..";
constexpr EFI_GUID kPciRootBridgeIo = {
    0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr size_t kShortPathLength = 30;
constexpr size_t kShortPathTail = 28;

template <Printable... Args>
Result<> AppendFormat(WideString& text, const CHAR16* format, const Args&... args) {
  WideString piece = TRY(FormatText(format, PackPrintArguments(args...).View()));
  return text.Append(piece);
}

template <typename Protocol>
Protocol* Open(EFI_HANDLE handle, const EFI_GUID& guid) {
  EFI_GUID copy = guid;
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->OpenProtocol(handle, &copy, &interface, TheImageHandle(),
                                                nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return static_cast<Protocol*>(interface);
}

Result<WideString> Word(WideView word) { return WideString::From(word); }

Result<WideString> PathText(const EFI_DEVICE_PATH_PROTOCOL* path) {
  Pooled<CHAR16> text = DevicePathAsText(path, true, true);
  if (!text) return Failure(EFI_NOT_FOUND);
  return WideString::From(ViewOf(text.get()));
}

Result<WideString> DumpDevicePath(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* path = Open<EFI_DEVICE_PATH_PROTOCOL>(handle, guid);
  if (path == nullptr) return Failure(EFI_NOT_FOUND);
  WideString text = TRY(PathText(path));
  WideString shown;
  if (verbose) {
    TRY(shown.Append(u"  "));
    TRY(shown.Append(text));
  } else if (text.size() > kShortPathLength) {
    TRY(shown.Append(kTooLongPrefix));
    TRY(shown.Append(text.View().substr(text.size() - kShortPathTail)));
  } else {
    TRY(shown.Append(text));
  }
  return shown;
}

Result<WideString> DumpLoadedImage(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* image = Open<EFI_LOADED_IMAGE_PROTOCOL>(handle, guid);
  if (image == nullptr) return Failure(EFI_NOT_FOUND);
  if (!verbose) return PathText(image->FilePath);
  auto path = PathText(image->FilePath);
  WideString text;
  TRY(AppendFormat(text,
                   u"  Revision......: %%H0x%08x%%N\r\n  ParentHandle..: %%H%x%%N\r\n"
                   u"  SystemTable...: %%H%x%%N\r\n  DeviceHandle..: %%H%x%%N\r\n"
                   u"  FilePath......: %%H%s%%N\r\n  OptionsSize...: %%H%x%%N\r\n"
                   u"  LoadOptions...: %%H%x%%N\r\n  ImageBase.....: %%H%x%%N\r\n"
                   u"  ImageSize.....: %%H%Lx%%N\r\n  Unload........: %%H%x%%N",
                   image->Revision, image->ParentHandle, image->SystemTable, image->DeviceHandle,
                   path ? path->View() : WideView(u""), image->LoadOptionsSize, image->LoadOptions,
                   image->ImageBase, image->ImageSize, reinterpret_cast<void*>(image->Unload)));
  return text;
}

Result<WideString> DumpSimpleTextOut(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* out = Open<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(handle, guid);
  if (out == nullptr || !verbose || out->Mode == nullptr) return Failure(EFI_NOT_FOUND);
  WideString text;
  TRY(AppendFormat(text, u"  Address: %%H%X%%N Attrib %02x", out, out->Mode->Attribute));
  for (INT32 mode = 0; mode < out->Mode->MaxMode; ++mode) {
    UINTN columns = 0;
    UINTN rows = 0;
    INTN shown_columns = -1;
    INTN shown_rows = -1;
    if (!EFI_ERROR(out->QueryMode(out, mode, &columns, &rows))) {
      shown_columns = static_cast<INTN>(columns);
      shown_rows = static_cast<INTN>(rows);
    }
    TRY(AppendFormat(text, u"\r\n  %c  mode %d: Col %d Row %d",
                     mode == out->Mode->Mode ? u'*' : u' ', mode, shown_columns, shown_rows));
  }
  return text;
}

Result<WideString> DumpBlockIo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* block = Open<EFI_BLOCK_IO_PROTOCOL>(handle, guid);
  if (block == nullptr || !verbose || block->Media == nullptr) return Failure(EFI_NOT_FOUND);
  // A read of nothing makes the driver look at its medium again.
  block->ReadBlocks(block, block->Media->MediaId, 0, 0, nullptr);
  const EFI_BLOCK_IO_MEDIA& media = *block->Media;
  WideString text;
  TRY(AppendFormat(text, u"  %s%sMId:%%H%x%%N bsize %%H%x%%N, lblock %lx (%,ld), %s %s %s",
                   media.RemovableMedia ? u"Removable " : u"Fixed ",
                   media.MediaPresent ? u"" : u"not-present ", media.MediaId, media.BlockSize,
                   media.LastBlock, (media.LastBlock + 1) * media.BlockSize,
                   media.LogicalPartition ? u"partition" : u"raw", media.ReadOnly ? u"ro" : u"rw",
                   media.WriteCaching ? u"cached" : u"!cached"));
  return text;
}

Result<WideString> DumpFirmwareManagement(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* fmp = Open<EFI_FIRMWARE_MANAGEMENT_PROTOCOL>(handle, guid);
  if (fmp == nullptr) return Failure(EFI_NOT_FOUND);
  if (!verbose) return Word(u"FirmwareManagement");
  UINTN size = 0;
  UINT32 version = 0;
  UINT8 count = 0;
  UINTN descriptor_size = 0;
  UINT32 package_version = 0;
  CHAR16* package_name = nullptr;
  if (fmp->GetImageInfo(fmp, &size, nullptr, &version, &count, &descriptor_size, &package_version,
                        &package_name) != EFI_BUFFER_TOO_SMALL) {
    return Failure(EFI_NOT_FOUND);
  }
  Buffer info = TRY(Buffer::Zeroed(size));
  TRY_STATUS(
      fmp->GetImageInfo(fmp, &size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(info.data()),
                        &version, &count, &descriptor_size, &package_version, &package_name));
  return DescribeFirmwareImages(info.View().first(std::min<size_t>(size, info.size())), version,
                                count, descriptor_size, package_version, package_name);
}

Result<WideString> NamedOnly(EFI_HANDLE handle, const EFI_GUID& guid, WideView word) {
  if (Open<void>(handle, guid) == nullptr) return Failure(EFI_NOT_FOUND);
  return Word(word);
}

Result<WideString> DumpEdid(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* edid = Open<EFI_EDID_PROTOCOL>(handle, guid);
  if (edid == nullptr) return Failure(EFI_NOT_FOUND);
  const bool active = guid == EFI_EDID_ACTIVE_PROTOCOL_GUID;
  if (!verbose) return Word(active ? u"EDIDActive" : u"EDIDDiscovered");
  WideString text;
  TRY(AppendFormat(text,
                   active ? u"  EDID Active Size : %%H0x%08x%%N\r\n"
                          : u"  EDID Discovered Size : %%H0x%08x%%N\r\n",
                   edid->SizeOfEdid));
  if (edid->SizeOfEdid != 0 && edid->Edid != nullptr) {
    TRY(text.Append(active ? u"  EDID Active Data :\r\n" : u"  EDID Discovered Data :\r\n"));
    TRY(AppendHexDump(text, BytesAt(edid->Edid, edid->SizeOfEdid)));
  }
  return text;
}

Result<WideString> DumpPartitionInfo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* info = Open<EFI_PARTITION_INFO_PROTOCOL_HEADER>(handle, guid);
  if (info == nullptr || !verbose) return Failure(EFI_NOT_FOUND);
  constexpr const CHAR16* kTypes[] = {u"  Partition Type       : Other",
                                      u"  Partition Type       : MBR",
                                      u"  Partition Type       : GPT"};
  if (info->Type >= std::size(kTypes)) return Failure(EFI_NOT_FOUND);
  WideString text;
  TRY(AppendFormat(
      text, u"%s\r\n%s", kTypes[info->Type],
      info->System == 1 ? u"  EFI System Partition : Yes" : u"  EFI System Partition : No"));
  return text;
}

Result<WideString> DumpSupportedEfiVersion(EFI_HANDLE handle, const EFI_GUID& guid, bool) {
  EFI_GUID copy = guid;
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(handle, &copy, &interface))) {
    return Failure(EFI_NOT_FOUND);
  }
  WideString text;
  TRY(AppendFormat(
      text, u"0x%08x",
      static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL*>(interface)->FirmwareVersion));
  return text;
}

struct DumpRow {
  EFI_GUID guid;
  Result<WideString> (*dump)(EFI_HANDLE, const EFI_GUID&, bool);
};

constexpr DumpRow kDumps[] = {
    {EFI_LOADED_IMAGE_PROTOCOL_GUID, DumpLoadedImage},
    {EFI_DEVICE_PATH_PROTOCOL_GUID, DumpDevicePath},
    {EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, DumpDevicePath},
    {EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, DumpSimpleTextOut},
    {EFI_BLOCK_IO_PROTOCOL_GUID, DumpBlockIo},
    {EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, DumpFirmwareManagement},
    {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
     [](EFI_HANDLE handle, const EFI_GUID& guid, bool) {
       return NamedOnly(handle, guid, u"GraphicsOutput");
     }},
    {kPciRootBridgeIo, [](EFI_HANDLE handle, const EFI_GUID& guid,
                          bool) { return NamedOnly(handle, guid, u"PciRootBridgeIo"); }},
    {EFI_ADAPTER_INFORMATION_PROTOCOL_GUID,
     [](EFI_HANDLE handle, const EFI_GUID& guid, bool) {
       return NamedOnly(handle, guid, u"AdapterInfo");
     }},
    {EFI_EDID_DISCOVERED_PROTOCOL_GUID, DumpEdid},
    {EFI_EDID_ACTIVE_PROTOCOL_GUID, DumpEdid},
    {EFI_PARTITION_INFO_PROTOCOL_GUID, DumpPartitionInfo},
    {EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, DumpSupportedEfiVersion},
};

// The attribute words of a descriptor's AttributesSetting.
struct AttributeWord {
  UINT64 bit;
  WideView word;
};
constexpr AttributeWord kAttributeWords[] = {
    {IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE"},
    {IMAGE_ATTRIBUTE_RESET_REQUIRED, u" IMAGE_ATTRIBUTE_RESET_REQUIRED"},
    {IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED, u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED"},
    {IMAGE_ATTRIBUTE_IN_USE, u" IMAGE_ATTRIBUTE_IN_USE"},
    {IMAGE_ATTRIBUTE_UEFI_IMAGE, u" IMAGE_ATTRIBUTE_UEFI_IMAGE"},
};

constexpr const CHAR16* kDescriptorHead =
    u"  ImageInfo[%%H%d%%N]:\r\n  =============\r\n    ImageIndex                  : %%H%d%%N\r\n"
    u"    ImageTypeId                 : %%H%g%%N\r\n    ImageId                     : "
    u"%%H%L016x%%N\r\n    ImageIdName                 : %%H%s%%N\r\n"
    u"    Version                     : %%H0x%08x%%N\r\n    VersionName                 : "
    u"%%H%s%%N\r\n    Size                        : %%H0x%L016x%%N\r\n"
    u"    AttributesSupported         : %%H0x%L016x%%N\r\n    AttributesSetting           : "
    u"%%H%s%%N\r\n    Compatibilities             : %%H0x%L016x%%N\r\n";

}  // namespace

Result<WideString> DumpProtocolInfo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  for (const DumpRow& row : kDumps) {
    if (row.guid == guid) return row.dump(handle, guid, verbose);
  }
  return Failure(EFI_NOT_FOUND);
}

Result<WideString> DescribeFirmwareImages(ByteView image_info, UINT32 descriptor_version,
                                          UINT8 descriptor_count, UINTN descriptor_size,
                                          UINT32 package_version,
                                          const CHAR16* package_version_name) {
  if (descriptor_version > EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION) return Failure(EFI_UNSUPPORTED);
  WideString text;
  TRY(AppendFormat(text, u"  ImageInfoSize: %%H0x%L016x%%N\r\n", UINT64{image_info.size()}));
  TRY(AppendFormat(text, u"  DescriptorVersion: %%H%d%%N\r\n", descriptor_version));
  TRY(AppendFormat(text, u"  DescriptorCount : %%H%d%%N\r\n", descriptor_count));
  TRY(AppendFormat(text, u"  DescriptorSize : %%H0x%Lx%%N\r\n", UINT64{descriptor_size}));
  TRY(AppendFormat(text, u"  PackageVersion : %%H0x%08x%%N\r\n", package_version));
  TRY(AppendFormat(text, u"  PackageVersionName : %%H%s%%N\r\n", ViewOf(package_version_name)));
  if (descriptor_size == 0) return text;
  bool any_index = false;
  bool shared_id = false;
  for (size_t index = 0; index < descriptor_count; ++index) {
    // Each record where the provider says it is, and only while it lies within what it gave.
    if (descriptor_size > image_info.size() / (index + 1)) break;
    EFI_FIRMWARE_IMAGE_DESCRIPTOR descriptor{};
    std::memcpy(&descriptor, image_info.data() + index * descriptor_size,
                std::min<size_t>(descriptor_size, sizeof(descriptor)));
    any_index = any_index || descriptor.ImageIndex != 0;
    for (size_t other = 0; other < index; ++other) {
      EFI_FIRMWARE_IMAGE_DESCRIPTOR earlier{};
      std::memcpy(&earlier, image_info.data() + other * descriptor_size,
                  std::min<size_t>(descriptor_size, sizeof(earlier)));
      shared_id = shared_id || earlier.ImageId == descriptor.ImageId;
    }
    WideString attributes;
    if (descriptor.AttributesSupported == 0) {
      TRY(attributes.Append(u"None"));
    } else {
      TRY(attributes.Append(u"("));
      for (const AttributeWord& word : kAttributeWords) {
        if ((descriptor.AttributesSetting & word.bit) != 0) TRY(attributes.Append(word.word));
      }
      TRY(attributes.Append(u" )"));
    }
    TRY(AppendFormat(text, kDescriptorHead, index, descriptor.ImageIndex, &descriptor.ImageTypeId,
                     descriptor.ImageId, ViewOf(descriptor.ImageIdName), descriptor.Version,
                     ViewOf(descriptor.VersionName), UINT64{descriptor.Size},
                     descriptor.AttributesSupported, attributes.View(),
                     descriptor.Compatibilities));
    if (descriptor_version >= 2) {
      TRY(AppendFormat(text, u"    LowestSupportedImageVersion : %%H0x%08x%%N\r\n",
                       descriptor.LowestSupportedImageVersion));
    }
    if (descriptor_version >= 3) {
      TRY(AppendFormat(text,
                       u"    LastAttemptVersion          : %%H0x%08x%%N\r\n"
                       u"    LastAttemptStatus           : %%H0x%08x%%N\r\n"
                       u"    HardwareInstance            : %%H0x%08x%%N\r\n",
                       descriptor.LastAttemptVersion, descriptor.LastAttemptStatus,
                       descriptor.HardwareInstance));
    }
  }
  if (any_index && shared_id) {
    TRY(text.Append(u"  The ImageId value for each Firmware Image is not unique.\r\n"));
  }
  return text;
}
