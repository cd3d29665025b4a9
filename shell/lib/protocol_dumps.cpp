// The protocol dump routines.
#include "shell/lib/protocol_dumps.h"

#include <algorithm>
#include <cstring>

#include "base/buffer.h"
#include "base/device_path/device_path.h"
#include "base/image/debug_name.h"
#include "base/services.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/output.h"
#include "shell/lib/protocol_names.h"
#include "uefi/adapter_information.h"
#include "uefi/block_io.h"
#include "uefi/bus_specific_driver_override.h"
#include "uefi/debug_support.h"
#include "uefi/device_path.h"
#include "uefi/edid.h"
#include "uefi/graphics_output.h"
#include "uefi/loaded_image.h"
#include "uefi/partition_info.h"
#include "uefi/pci_io.h"
#include "uefi/pi/firmware_volume.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "uefi/simple_text_input_ex.h"
#include "uefi/supported_efi_version.h"
#include "uefi/usb_io.h"

namespace {

// Turns the protocol interface a handle carries into text for display. DumpProtocolInfo finds the
// routine for a GUID in kDumps; the routine gets the interface, reads it and returns a new string,
// short or detailed as `verbose` asks. EFI_NOT_FOUND covers a missing protocol as well as one with
// nothing to show in the mode asked for. The results still hold colour codes such as "%H" for the
// later print to act on, which is why the formats here spell them "%%H". DescribeFirmwareImages
// needs no handle: it works on descriptor bytes, from DumpFirmwareManagement or from another
// caller.
constexpr WideView kTooLongPrefix = u"..";
// The prefix and the tail together fill the limit: 2 + 28 = 30. Change one of the three and the
// others have to follow, or a shortened path becomes longer than an unshortened one may be.
constexpr size_t kShortPathLength = 30;
constexpr size_t kShortPathTail = 28;

// Formats straight through FormatText, without the step that doubles colour codes for ordinary
// prints. A format therefore has to carry "%%H" itself, which comes out as "%H"; a single "%H"
// would be taken as a format specification. When formatting fails, `text` is left as it was.
template <Printable... Args>
Result<> AppendFormat(WideString& text, const CHAR16* format, const Args&... args) {
  WideString piece = TRY(FormatText(format, PackPrintArguments(args...).View()));
  return text.Append(piece);
}

// Gives null on any failure, so callers need one check. The cast trusts the caller to name the
// type that belongs to the GUID; nothing here compares them.
template <typename Protocol>
Protocol* Open(EFI_HANDLE handle, const EFI_GUID& guid) {
  // The boot service takes a pointer to a non-const GUID, so it is given a copy.
  EFI_GUID copy = guid;
  void* interface = nullptr;
  // GET_PROTOCOL only looks the interface up: it takes no ownership, and no CloseProtocol call has
  // to follow it.
  if (EFI_ERROR(TheBootServices()->OpenProtocol(handle, &copy, &interface, TheImageHandle(),
                                                nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return static_cast<Protocol*>(interface);
}

Result<WideString> Word(WideView word) { return WideString::From(word); }

// The converted text is pool memory; Pooled gives it back on return, after its characters were
// copied into the string. A path that yields no text becomes EFI_NOT_FOUND, which some callers
// pass on and others replace with an empty text.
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
    // The end of a path tells devices apart better than its start, so the tail is kept. A text of
    // 45 characters is shown as ".." and the characters from index 17 on; one of exactly 30 is
    // shown whole.
    TRY(shown.Append(kTooLongPrefix));
    TRY(shown.Append(text.View().substr(text.size() - kShortPathTail)));
  } else {
    TRY(shown.Append(text));
  }
  return shown;
}

// The name a firmware-volume file gives its image in a user-interface section; empty when the
// image came from elsewhere or has none.
WideString UserInterfaceName(const EFI_LOADED_IMAGE_PROTOCOL& image) {
  const auto* node = image.FilePath;
  // Only a path that starts with a firmware-file node names a file in a volume. The length test
  // also covers the copy below, which reads a whole MEDIA_FW_VOL_FILEPATH_DEVICE_PATH from the
  // node.
  if (node == nullptr || node->Type != MEDIA_DEVICE_PATH ||
      node->SubType != MEDIA_PIWG_FW_FILE_DP ||
      DevicePathNodeLength(node) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return {};
  }
  // The file name has meaning only within its own volume, so the volume is taken from the device
  // the image was loaded from.
  EFI_GUID volume_guid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* volume = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(image.DeviceHandle, &volume_guid,
                                                  reinterpret_cast<void**>(&volume))) ||
      volume == nullptr) {
    return {};
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH file;
  // Device path nodes are packed one after another and may start at any address, so the node is
  // copied before its GUID is used.
  std::memcpy(&file, node, sizeof(file));
  // A null pointer on entry asks ReadSection to allocate the buffer itself. The caller then owns
  // that buffer, and `owned` below frees it on return.
  void* section = nullptr;
  UINTN section_size = 0;
  UINT32 authentication = 0;
  if (EFI_ERROR(volume->ReadSection(volume, &file.FvFileName, EFI_SECTION_USER_INTERFACE, 0,
                                    &section, &section_size, &authentication))) {
    return {};
  }
  Pooled<void> owned = Pooled<void>::Adopt(section);
  const auto* characters = static_cast<const CHAR16*>(section);
  // The terminator is looked for only within the section: 10 bytes without one give at most 5
  // characters.
  size_t length = 0;
  while (length < section_size / sizeof(CHAR16) && characters[length] != 0) ++length;
  auto name = WideString::From(WideView(characters, length));
  // Running out of memory also gives the empty name, so DumpLoadedImage goes on as if the image
  // had none.
  return name ? std::move(*name) : WideString();
}

Result<WideString> DumpLoadedImage(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* image = Open<EFI_LOADED_IMAGE_PROTOCOL>(handle, guid);
  if (image == nullptr) return Failure(EFI_NOT_FOUND);
  WideString name = UserInterfaceName(*image);
  // The short form is the name alone, or the file path when there is no name. Here a path without
  // text is an error for the caller, unlike in the detailed form below.
  if (!verbose) return name.empty() ? PathText(image->FilePath) : std::move(name);
  // Not unwrapped at once: in the detailed form a failed conversion leaves the FilePath line empty
  // and the other lines are still shown.
  auto path = PathText(image->FilePath);
  // Without an image base there are no bytes to search, and the search is confined to ImageSize
  // bytes from it. A null result is printed as an empty name.
  const CHAR8* debug_name =
      image->ImageBase != nullptr
          ? FindImageDebugName(BytesAt(image->ImageBase, static_cast<size_t>(image->ImageSize)))
          : nullptr;
  // Either name may be null for a type that has none; the arguments below put an empty text in its
  // place, since %s is to get a string.
  const CHAR16* code_type = MemoryTypeName(image->ImageCodeType);
  const CHAR16* data_type = MemoryTypeName(image->ImageDataType);
  WideString text;
  // The one optional line; it stands ahead of the fixed block, which is built by a single format.
  if (!name.empty()) TRY(AppendFormat(text, u"  Name..........: %%H%s%%N\r\n", name.View()));
  TRY(AppendFormat(text,
                   u"  Revision......: %%H0x%08x%%N\r\n  ParentHandle..: %%H%x%%N\r\n"
                   u"  SystemTable...: %%H%x%%N\r\n  DeviceHandle..: %%H%x%%N\r\n"
                   u"  FilePath......: %%H%s%%N\r\n  PdbFileName...: %%H%a%%N\r\n"
                   u"  OptionsSize...: %%H%x%%N\r\n  LoadOptions...: %%H%x%%N\r\n"
                   u"  ImageBase.....: %%H%x%%N\r\n  ImageSize.....: %%H%Lx%%N\r\n"
                   u"  CodeType......: %%H%s%%N\r\n  DataType......: %%H%s%%N\r\n"
                   u"  Unload........: %%H%x%%N",
                   image->Revision, image->ParentHandle, image->SystemTable, image->DeviceHandle,
                   path ? path->View() : WideView(u""), debug_name != nullptr ? debug_name : "",
                   image->LoadOptionsSize, image->LoadOptions, image->ImageBase, image->ImageSize,
                   code_type != nullptr ? code_type : u"", data_type != nullptr ? data_type : u"",
                   reinterpret_cast<void*>(image->Unload)));
  return text;
}

Result<WideString> DumpSimpleTextOut(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* out = Open<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(handle, guid);
  // There is no short form, so a call without `verbose` gets EFI_NOT_FOUND even though the
  // protocol is there. Mode is checked here because the lines below read through it.
  if (out == nullptr || !verbose || out->Mode == nullptr) return Failure(EFI_NOT_FOUND);
  WideString text;
  TRY(AppendFormat(text, u"  Address: %%H%X%%N Attrib %02x", out, out->Mode->Attribute));
  for (INT32 mode = 0; mode < out->Mode->MaxMode; ++mode) {
    UINTN columns = 0;
    UINTN rows = 0;
    // A mode whose query fails keeps -1 for both sizes and still gets its line, so the numbers
    // shown run without gaps from 0 to MaxMode - 1.
    INTN shown_columns = -1;
    INTN shown_rows = -1;
    if (!EFI_ERROR(out->QueryMode(out, mode, &columns, &rows))) {
      shown_columns = static_cast<INTN>(columns);
      shown_rows = static_cast<INTN>(rows);
    }
    // The asterisk marks the mode in use. The line break leads each entry, so the text ends
    // without one.
    TRY(AppendFormat(text, u"\r\n  %c  mode %d: Col %d Row %d",
                     mode == out->Mode->Mode ? u'*' : u' ', mode, shown_columns, shown_rows));
  }
  return text;
}

Result<WideString> DumpBlockIo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* block = Open<EFI_BLOCK_IO_PROTOCOL>(handle, guid);
  // Media has to be checked before the read below, which already takes the MediaId from it.
  if (block == nullptr || !verbose || block->Media == nullptr) return Failure(EFI_NOT_FOUND);
  // A read of nothing makes the driver look at its medium again.
  block->ReadBlocks(block, block->Media->MediaId, 0, 0, nullptr);
  // Looked at only after the empty read, since the driver may have updated the medium's fields
  // during it. The status of that read is ignored: a drive without a medium is still described, as
  // "not-present".
  const EFI_BLOCK_IO_MEDIA& media = *block->Media;
  WideString text;
  // LastBlock is the address of the last block, not a count, so the size adds one: LastBlock 2047
  // with blocks of 512 bytes gives 2048 * 512 = 1,048,576 bytes, while lblock shows 7ff.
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
  // Called with no buffer to learn the size, so EFI_BUFFER_TOO_SMALL is the good answer here. Any
  // other status, success included, means there are no descriptors to fetch and ends the dump.
  if (fmp->GetImageInfo(fmp, &size, nullptr, &version, &count, &descriptor_size, &package_version,
                        &package_name) != EFI_BUFFER_TOO_SMALL) {
    return Failure(EFI_NOT_FOUND);
  }
  Buffer info = TRY(Buffer::Zeroed(size));
  // The second call fills the buffer and sets the remaining values anew. Its error is returned as
  // it is, not as EFI_NOT_FOUND.
  TRY_STATUS(
      fmp->GetImageInfo(fmp, &size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(info.data()),
                        &version, &count, &descriptor_size, &package_version, &package_name));
  // The provider may have changed `size` in the second call; the smaller of the two lengths keeps
  // the view inside the buffer.
  return DescribeFirmwareImages(info.View().first(std::min<size_t>(size, info.size())), version,
                                count, descriptor_size, package_version, package_name);
}

Result<WideString> DumpEdid(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* edid = Open<EFI_EDID_PROTOCOL>(handle, guid);
  if (edid == nullptr) return Failure(EFI_NOT_FOUND);
  // Both EDID protocols are read through the same layout, so one routine serves two rows of kDumps
  // and the GUID only chooses the wording.
  const bool active = guid == EFI_EDID_ACTIVE_PROTOCOL_GUID;
  if (!verbose) return Word(active ? u"EDIDActive" : u"EDIDDiscovered");
  WideString text;
  TRY(AppendFormat(text,
                   active ? u"  EDID Active Size : %%H0x%08x%%N\r\n"
                          : u"  EDID Discovered Size : %%H0x%08x%%N\r\n",
                   edid->SizeOfEdid));
  // With no EDID the size line stands alone, showing 0x00000000 when the size is zero.
  if (edid->SizeOfEdid != 0 && edid->Edid != nullptr) {
    TRY(text.Append(active ? u"  EDID Active Data :\r\n" : u"  EDID Discovered Data :\r\n"));
    TRY(AppendHexDump(text, BytesAt(edid->Edid, edid->SizeOfEdid)));
  }
  return text;
}

Result<WideString> DumpPartitionInfo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* info = Open<EFI_PARTITION_INFO_PROTOCOL_HEADER>(handle, guid);
  if (info == nullptr || !verbose) return Failure(EFI_NOT_FOUND);
  // Indexed by the header's Type, so the order is fixed by the protocol's values: 0 is Other, 1 is
  // MBR and 2 is GPT.
  constexpr const CHAR16* kTypes[] = {u"  Partition Type       : Other",
                                      u"  Partition Type       : MBR",
                                      u"  Partition Type       : GPT"};
  // Has to come before the lookup below: a Type of 3 or more would read past the table.
  if (info->Type >= std::size(kTypes)) return Failure(EFI_NOT_FOUND);
  WideString text;
  TRY(AppendFormat(
      text, u"%s\r\n%s", kTypes[info->Type],
      info->System == 1 ? u"  EFI System Partition : Yes" : u"  EFI System Partition : No"));
  return text;
}

// Indexed by the numeric value of PixelFormat, so the order has to stay that of the enumeration.
constexpr const CHAR16* kPixelFormats[] = {u"PixelRedGreenBlueReserved8BitPerColor",
                                           u"PixelBlueGreenRedReserved8BitPerColor",
                                           u"PixelBitMask", u"PixelBltOnly", u"PixelFormatMax"};

Result<WideString> DumpGraphicsOutput(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* graphics = Open<EFI_GRAPHICS_OUTPUT_PROTOCOL>(handle, guid);
  if (graphics == nullptr) return Failure(EFI_NOT_FOUND);
  if (!verbose) return Word(u"GraphicsOutput");
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = graphics->Mode;
  if (mode == nullptr || mode->Info == nullptr) return Failure(EFI_NOT_FOUND);
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *mode->Info;
  // Unsigned, so that one comparison with the table's size below rejects a value outside the
  // enumeration on either side; such a value is shown as an empty name.
  const UINT32 format = static_cast<UINT32>(info.PixelFormat);
  // The channel masks are defined for this format alone. For the others zeros are shown instead of
  // whatever the fields hold.
  const bool bit_mask = info.PixelFormat == PixelBitMask;
  WideString text;
  // The arguments follow the order of the specifications in the format. Those for %L016x are
  // widened to UINT64, because the specification takes a 64-bit value and a UINTN is smaller on
  // 32-bit platforms.
  TRY(AppendFormat(
      text,
      u"  Max Mode..............: %%H0x%08x%%N\r\n  Current Mode..........: %%H0x%08x%%N\r\n"
      u"  Frame Buffer Base.....: %%H0x%L016x%%N\r\n  Frame Buffer Size.....: %%H0x%L016x%%N\r\n"
      u"  Mode Info Size........: %%H0x%L016x%%N\r\n  Information\r\n"
      u"    Version.............: %%H0x%08x%%N\r\n    HorizontalResolution: %%H%d%%N\r\n"
      u"    VerticalResolution..: %%H%d%%N\r\n    Pixel Format........: %%H%s%%N\r\n"
      u"    Pixels / Scan Line..: %%H%d%%N\r\n    Pixel Info\r\n"
      u"      RedMask...........: %%H0x%08x%%N\r\n      GreenMask.........: %%H0x%08x%%N\r\n"
      u"      BlueMask..........: %%H0x%08x%%N\r\n",
      mode->MaxMode, mode->Mode, UINT64{mode->FrameBufferBase}, UINT64{mode->FrameBufferSize},
      UINT64{mode->SizeOfInfo}, info.Version, info.HorizontalResolution, info.VerticalResolution,
      format < std::size(kPixelFormats) ? kPixelFormats[format] : u"", info.PixelsPerScanLine,
      bit_mask ? info.PixelInformation.RedMask : 0u,
      bit_mask ? info.PixelInformation.GreenMask : 0u,
      bit_mask ? info.PixelInformation.BlueMask : 0u));
  TRY(text.Append(u"  Supported Resolution List"));
  for (UINT32 number = 0; number < mode->MaxMode; ++number) {
    UINTN size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* queried = nullptr;
    // A mode that cannot be queried is left out, so unlike the text modes above the numbers in
    // this list can have gaps.
    if (EFI_ERROR(graphics->QueryMode(graphics, number, &size, &queried)) || queried == nullptr) {
      continue;
    }
    // QueryMode allocates the description for its caller; adopting it frees it at the end of each
    // turn, also when AppendFormat fails.
    Pooled<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> owned =
        Pooled<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>::Adopt(queried);
    TRY(AppendFormat(text,
                     u"\r\n    Resolution[%%H%d%%N]:\r\n      Horizontal........: %%H%d%%N\r\n"
                     u"      Vertical..........: %%H%d%%N",
                     number, queried->HorizontalResolution, queried->VerticalResolution));
  }
  return text;
}

// The label of an address-space descriptor's resource type; types without one have none.
WideView ResourceLabel(UINT8 type) {
  switch (type) {
    case ACPI_ADDRESS_SPACE_TYPE_MEM:
      return u"   MEM : ";
    case ACPI_ADDRESS_SPACE_TYPE_IO:
      return u"   IO  : ";
    case ACPI_ADDRESS_SPACE_TYPE_BUS:
      return u"   BUS : ";
    default:
      return u"";
  }
}

Result<WideString> DumpPciRootBridgeIo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* bridge = Open<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(handle, guid);
  if (bridge == nullptr) return Failure(EFI_NOT_FOUND);
  if (!verbose) return Word(u"PciRootBridgeIo");
  WideString text;
  TRY(AppendFormat(text, u"  ParentHandle..: %%H%x%%N\r\n", bridge->ParentHandle));
  TRY(AppendFormat(text, u"  Segment #.....: %%H%x%%N\r\n", bridge->SegmentNumber));
  UINT64 supports = 0;
  UINT64 attributes = 0;
  // The two lines are simply missing when the bridge does not answer; the dump goes on.
  if (!EFI_ERROR(bridge->GetAttributes(bridge, &supports, &attributes))) {
    TRY(AppendFormat(text, u"  Attributes....: %%H%x%%N\r\n", attributes));
    TRY(AppendFormat(text, u"  Supports......: %%H%x%%N\r\n", supports));
  }
  void* resources = nullptr;
  // No resource list is not an error here: what was gathered so far is returned. The list belongs
  // to the bridge and is only read, so nothing frees it.
  if (EFI_ERROR(bridge->Configuration(bridge, &resources)) || resources == nullptr) return text;
  TRY(
      text.Append(u"   Type  Flag  Base              Limit             Gran\r\n"
                  u"   ====  ====  ================  ================  ===="));
  // The list is closed by an end tag; each address-space descriptor is read whole.
  for (const auto* at = static_cast<const UINT8*>(resources); *at == ACPI_ADDRESS_SPACE_DESCRIPTOR;
       at += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    // Copied out because the entries are packed bytes with no promised alignment. The list carries
    // no total length; the loop stops at the first byte that is not an address-space tag.
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR descriptor;
    std::memcpy(&descriptor, at, sizeof(descriptor));
    TRY(text.Append(u"\r\n"));
    TRY(text.Append(ResourceLabel(descriptor.ResType)));
    // In the packed descriptor these 64-bit fields are not aligned to 8 bytes, and AppendFormat
    // takes its arguments by reference, so aligned locals are passed instead.
    const UINT64 minimum = descriptor.AddrRangeMin;
    const UINT64 maximum = descriptor.AddrRangeMax;
    const UINT64 granularity = descriptor.AddrSpaceGranularity;
    TRY(AppendFormat(text, u"%%H%02x    %016lx  %016lx  %02x%%N", descriptor.SpecificFlag, minimum,
                     maximum, granularity));
  }
  return text;
}

Result<WideString> DumpDebugSupport(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* debug = Open<EFI_DEBUG_SUPPORT_PROTOCOL>(handle, guid);
  if (debug == nullptr || !verbose) return Failure(EFI_NOT_FOUND);
  WideString text;
  switch (debug->Isa) {
    case IsaIa32:
      TRY(AppendFormat(text, u"  Isa = %s", u"IA-32"));
      break;
    case IsaIpf:
      TRY(AppendFormat(text, u"  Isa = %s", u"IPF"));
      break;
    case IsaEbc:
      TRY(AppendFormat(text, u"  Isa = %s", u"EBC"));
      break;
    default: {
      // Any other machine type is shown by its number.
      WideString number = TRY(FormatText(u"0x%x", PackPrintArguments(UINT32{debug->Isa}).View()));
      // The number was formatted first so that it goes in as one highlighted word: machine type
      // 0x8664 is shown as "Unknown (0x8664)".
      TRY(AppendFormat(text, u"  Unknown (%%H%s%%N)", number.View()));
      break;
    }
  }
  return text;
}

// 64 bytes are the standard part of PCI configuration space; at 16 to a row they make four rows.
constexpr UINT32 kPciHeaderDumpSize = 64;
constexpr UINT32 kPciHeaderDumpRow = 16;

Result<WideString> DumpPciIo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* pci = Open<EFI_PCI_IO_PROTOCOL>(handle, guid);
  if (pci == nullptr || !verbose) return Failure(EFI_NOT_FOUND);
  UINTN segment = 0;
  UINTN bus = 0;
  UINTN device = 0;
  UINTN function = 0;
  TRY_STATUS(pci->GetLocation(pci, &segment, &bus, &device, &function));
  UINT8 header[kPciHeaderDumpSize] = {};
  // With the 8-bit width the count is in bytes, so sizeof(header) fills the array exactly. A
  // failed read ends the dump with its own status.
  TRY_STATUS(pci->Pci.Read(pci, EfiPciIoWidthUint8, 0, sizeof(header), header));
  // Configuration space is little-endian: bytes 0x34, 0x12 are put together as 0x1234, whatever
  // the alignment of the array.
  const UINT16 vendor = static_cast<UINT16>(header[0] | header[1] << 8);
  const UINT16 device_id = static_cast<UINT16>(header[2] | header[3] << 8);
  WideString text;
  // The class code is printed in the order it is stored, lowest byte first: programming interface,
  // subclass, base class. An AHCI controller shows 01 06 01.
  TRY(AppendFormat(text,
                   u"  Segment #.....: %02x\r\n  Bus #.........: %02x\r\n"
                   u"  Device #......: %02x\r\n  Function #....: %02x\r\n"
                   u"  ROM Size......: %lx\r\n  ROM Location..: %08x\r\n"
                   u"  Vendor ID.....: %04x\r\n  Device ID.....: %04x\r\n"
                   u"  Class Code....: %02x %02x %02x\r\n  Configuration Header :",
                   segment, bus, device, function, pci->RomSize, pci->RomImage, vendor, device_id,
                   header[9], header[10], header[11]));
  for (UINT32 at = 0; at < kPciHeaderDumpSize; ++at) {
    // A row starts before bytes 0, 16, 32 and 48, each time with the line break in front, so
    // nothing trails after the last byte.
    TRY(AppendFormat(text, at % kPciHeaderDumpRow == 0 ? u"\r\n       %02x" : u"%02x", header[at]));
  }
  return text;
}

Result<WideString> DumpUsbIo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* usb = Open<EFI_USB_IO_PROTOCOL>(handle, guid);
  if (usb == nullptr || !verbose) return Failure(EFI_NOT_FOUND);
  EFI_USB_INTERFACE_DESCRIPTOR interface{};
  // The class values come from the device's interface descriptor; if it cannot be had there is
  // nothing else to show, and the status goes back to the caller.
  TRY_STATUS(usb->UsbGetInterfaceDescriptor(usb, &interface));
  WideString text;
  TRY(AppendFormat(text,
                   u"  Interface Number #.....: %02x\r\n  Interface Class #......: %02x\r\n"
                   u"  Interface Subclass #...: %02x\r\n  Interface Protocol #...: %02x",
                   interface.InterfaceNumber, interface.InterfaceClass, interface.InterfaceSubClass,
                   interface.InterfaceProtocol));
  return text;
}

Result<WideString> DumpBusSpecificDriverOverride(EFI_HANDLE handle, const EFI_GUID& guid,
                                                 bool verbose, HandleIndex* handles) {
  auto* override_protocol = Open<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL>(handle, guid);
  if (override_protocol == nullptr || !verbose) return Failure(EFI_NOT_FOUND);
  WideString text;
  // GetDriver walks a list by handle: null asks for the first driver, and each later call passes
  // in the last one to get the next. The walk ends at the first error, which is EFI_NOT_FOUND
  // after the last driver.
  EFI_HANDLE driver = nullptr;
  while (!EFI_ERROR(override_protocol->GetDriver(override_protocol, &driver))) {
    EFI_GUID loaded_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    if (EFI_ERROR(TheBootServices()->HandleProtocol(driver, &loaded_guid,
                                                    reinterpret_cast<void**>(&image))) ||
        image == nullptr) {
      break;
    }
    auto path = PathText(image->FilePath);
    // Without a HandleIndex the number is shown as 00. A driver whose path has no text keeps its
    // entry with an empty file name.
    TRY(AppendFormat(text, u"     Drv[%02x] File:%%H%s%%N",
                     handles != nullptr ? handles->HandleToIndex(driver) : 0,
                     path ? path->View() : WideView(u"")));
  }
  return text;
}

// The names of the adapter information types the standard defines.
struct InformationTypeName {
  EFI_GUID guid;
  const CHAR16* name;
};
constexpr InformationTypeName kInformationTypeNames[] = {
    {EFI_ADAPTER_INFO_MEDIA_STATE_GUID, u"gEfiAdapterInfoMediaStateGuid"},
    {EFI_ADAPTER_INFO_NETWORK_BOOT_GUID, u"gEfiAdapterInfoNetworkBootGuid"},
    {EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID, u"gEfiAdapterInfoSanMacAddressGuid"},
    {EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID, u"gEfiAdapterInfoUndiIpv6SupportGuid"},
};

Result<WideString> InformationTypeNameOf(const EFI_GUID& type) {
  // The standard types come first, so their names do not depend on the protocol name table.
  for (const InformationTypeName& row : kInformationTypeNames) {
    if (row.guid == type) return WideString::From(ViewOf(row.name));
  }
  if (ProtocolNames* names = TheProtocolNames(); names != nullptr) {
    // A failed lookup is not passed on; it falls through to the fixed text below, so a type nobody
    // has named does not stop the dump.
    if (auto name = names->NameOf(type)) return name;
  }
  return WideString::From(u"UnknownInfoType");
}

// Picks the layout by type, but only when the block is long enough for it. A known type with a
// short block, such as a MAC address of 4 bytes, therefore ends in the last line like an unknown
// type.
Result<> AppendInformationBlock(WideString& text, const EFI_GUID& type, const UINT8* block,
                                UINTN size) {
  // Each block is read only as far as the provider says it reaches.
  if (type == EFI_ADAPTER_INFO_MEDIA_STATE_GUID && size >= sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)) {
    EFI_ADAPTER_INFO_MEDIA_STATE state;
    std::memcpy(&state, block, sizeof(state));
    // The same value is shown twice, as a number and, through %r, as the text of a status.
    return AppendFormat(text, u"    MediaState: %%H0x%08x - %r%%N\r\n", state.MediaState,
                        state.MediaState);
  }
  if (type == EFI_ADAPTER_INFO_NETWORK_BOOT_GUID && size >= sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT)) {
    // The structure is a row of one-byte flags, so each is read by its offset; the size test above
    // covers all eight.
    return AppendFormat(
        text,
        u"    iSsciIpv4BootCapablity : %%H%d%%N\r\n    iScsiIpv6BootCapablity : %%H%d%%N\r\n"
        u"    FCoeBootCapablity      : %%H%d%%N\r\n    OffloadCapability      : %%H%d%%N\r\n"
        u"    iScsiMpioCapability    : %%H%d%%N\r\n    iScsiIpv4Boot          : %%H%d%%N\r\n"
        u"    iScsiIpv6Boot          : %%H%d%%N\r\n    FCoeBoot               : %%H%d%%N\r\n",
        block[0], block[1], block[2], block[3], block[4], block[5], block[6], block[7]);
  }
  // Six is the number of address bytes printed below.
  if (type == EFI_ADAPTER_INFO_SAN_MAC_ADDRESS_GUID && size >= 6) {
    return AppendFormat(text, u"    SanMacAddress: %%H%02x-%02x-%02x-%02x-%02x-%02x%%N \r\n",
                        block[0], block[1], block[2], block[3], block[4], block[5]);
  }
  if (type == EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT_GUID &&
      size >= sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT)) {
    return AppendFormat(text, u"    UNDI IPv6 Supported: %%H%d%%N \r\n", block[0]);
  }
  return AppendFormat(text, u"    The 'InformationType' - %%H%g%%N can't be recongnized\r\n",
                      &type);
}

Result<WideString> DumpAdapterInfo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose) {
  auto* adapter = Open<EFI_ADAPTER_INFORMATION_PROTOCOL>(handle, guid);
  if (adapter == nullptr) return Failure(EFI_NOT_FOUND);
  if (!verbose) return Word(u"AdapterInfo");
  WideString text;
  EFI_GUID* types = nullptr;
  UINTN count = 0;
  const EFI_STATUS listed = adapter->GetSupportedTypes(adapter, &types, &count);
  // Adopted before the status is looked at, so the list is released on each way out of the
  // function.
  Pooled<EFI_GUID> owned_types = Pooled<EFI_GUID>::Adopt(types);
  if (EFI_ERROR(listed) || types == nullptr) {
    // The failure becomes part of the text and the call still succeeds, so the reader sees the
    // reason.
    TRY(AppendFormat(text, u"Unable to get supported types - %%H%r%%N\r\n", listed));
    return text;
  }
  TRY(text.Append(u"  Supported Information Types: \r\n"));
  for (UINTN index = 0; index < count; ++index) {
    // GetInformation wants a pointer to a non-const GUID and %g prints through a pointer; the copy
    // serves both and leaves the list untouched.
    EFI_GUID type = types[index];
    TRY(AppendFormat(text, u"    Guid[%%H%d%%N] : %g", index + 1, &type));
    WideString name = TRY(InformationTypeNameOf(type));
    TRY(AppendFormat(text, u" - %%B%s%%N\r\n", name.View()));
    void* block = nullptr;
    UINTN size = 0;
    const EFI_STATUS read = adapter->GetInformation(adapter, &type, &block, &size);
    Pooled<void> owned_block = Pooled<void>::Adopt(block);
    if (EFI_ERROR(read) || block == nullptr) {
      TRY(AppendFormat(text, u"      Unable to get information - %%H%r%%N\r\n", read));
      // One unreadable type costs only its own block; the types after it are still shown.
      continue;
    }
    TRY(AppendInformationBlock(text, type, static_cast<const UINT8*>(block), size));
  }
  return text;
}

// The flag has no name because the text is the same in both modes. The value is given without an
// indent or colour codes.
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

// One row pairs a GUID with its routine. The routines share this signature so that
// DumpProtocolInfo can call them through the pointer; to support another protocol, write such a
// routine and add its row to kDumps.
struct DumpRow {
  EFI_GUID guid;
  Result<WideString> (*dump)(EFI_HANDLE, const EFI_GUID&, bool);
};

constexpr DumpRow kDumps[] = {
    {EFI_LOADED_IMAGE_PROTOCOL_GUID, DumpLoadedImage},
    {EFI_DEVICE_PATH_PROTOCOL_GUID, DumpDevicePath},
    {EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, DumpDevicePath},
    {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, DumpGraphicsOutput},
    {EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID, DumpPciRootBridgeIo},
    {EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, DumpSimpleTextOut},
    {EFI_BLOCK_IO_PROTOCOL_GUID, DumpBlockIo},
    {EFI_DEBUG_SUPPORT_PROTOCOL_GUID, DumpDebugSupport},
    {EFI_PCI_IO_PROTOCOL_GUID, DumpPciIo},
    {EFI_USB_IO_PROTOCOL_GUID, DumpUsbIo},
    {EFI_PARTITION_INFO_PROTOCOL_GUID, DumpPartitionInfo},
    {EFI_EDID_DISCOVERED_PROTOCOL_GUID, DumpEdid},
    {EFI_EDID_ACTIVE_PROTOCOL_GUID, DumpEdid},
    {EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID, DumpFirmwareManagement},
    {EFI_ADAPTER_INFORMATION_PROTOCOL_GUID, DumpAdapterInfo},
    {EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID, DumpSupportedEfiVersion},
};

// The attribute words of a descriptor's AttributesSetting.
struct AttributeWord {
  // The words in the table below start with a space, so they can be appended one after another:
  // two of them between "(" and " )" read "( A B )".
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

// The specifications have to match, in order and type, the arguments DescribeFirmwareImages
// passes; %g among them takes a pointer to a GUID.
constexpr const CHAR16* kDescriptorHead =
    u"  ImageInfo[%%H%d%%N]:\r\n  =============\r\n    ImageIndex                  : %%H%d%%N\r\n"
    u"    ImageTypeId                 : %%H%g%%N\r\n    ImageId                     : "
    u"%%H%L016x%%N\r\n    ImageIdName                 : %%H%s%%N\r\n"
    u"    Version                     : %%H0x%08x%%N\r\n    VersionName                 : "
    u"%%H%s%%N\r\n    Size                        : %%H0x%L016x%%N\r\n"
    u"    AttributesSupported         : %%H0x%L016x%%N\r\n    AttributesSetting           : "
    u"%%H%s%%N\r\n    Compatibilities             : %%H0x%L016x%%N\r\n";

}  // namespace

Result<WideString> DumpProtocolInfo(EFI_HANDLE handle, const EFI_GUID& guid, bool verbose,
                                    HandleIndex* handles) {
  // Refused here once, so the routines below can take the handle as given.
  if (handle == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // The one dump that shows other handles by their numbers.
  if (guid == EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID) {
    return DumpBusSpecificDriverOverride(handle, guid, verbose, handles);
  }
  // The first row with an equal GUID decides. A protocol with no row gets the same EFI_NOT_FOUND
  // as one with nothing to show, so callers cannot tell the two apart.
  for (const DumpRow& row : kDumps) {
    if (row.guid == guid) return row.dump(handle, guid, verbose);
  }
  return Failure(EFI_NOT_FOUND);
}

Result<WideString> DescribeFirmwareImages(ByteView image_info, UINT32 descriptor_version,
                                          UINT8 descriptor_count, UINTN descriptor_size,
                                          UINT32 package_version,
                                          const CHAR16* package_version_name) {
  // A newer version may lay its fields out differently, so it is refused before any byte is read.
  // Older versions pass and are told apart further down.
  if (descriptor_version > EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION) return Failure(EFI_UNSUPPORTED);
  WideString text;
  TRY(AppendFormat(text, u"  ImageInfoSize: %%H0x%L016x%%N\r\n", UINT64{image_info.size()}));
  TRY(AppendFormat(text, u"  DescriptorVersion: %%H%d%%N\r\n", descriptor_version));
  TRY(AppendFormat(text, u"  DescriptorCount : %%H%d%%N\r\n", descriptor_count));
  TRY(AppendFormat(text, u"  DescriptorSize : %%H0x%Lx%%N\r\n", UINT64{descriptor_size}));
  TRY(AppendFormat(text, u"  PackageVersion : %%H0x%08x%%N\r\n", package_version));
  TRY(AppendFormat(text, u"  PackageVersionName : %%H%s%%N\r\n", ViewOf(package_version_name)));
  // With a size of zero there are no records to step through, so only the lines about the list
  // itself are returned.
  if (descriptor_size == 0) return text;
  bool any_index = false;
  bool shared_id = false;
  // The test below is descriptor_size * (index + 1) <= size written as a division, so that a huge
  // descriptor size cannot overflow. With 250 bytes and records of 100 it compares 100 with 250,
  // 125 and 83, so two records are shown whatever the count says.
  for (size_t index = 0; index < descriptor_count; ++index) {
    // Each record where the provider says it is, and only while it lies within what it gave.
    if (descriptor_size > image_info.size() / (index + 1)) break;
    // Zeroed first because a provider's record may be shorter than this structure; the fields it
    // does not reach then read as zero.
    EFI_FIRMWARE_IMAGE_DESCRIPTOR descriptor{};
    // The step is the provider's record size but the copy stops at the known structure, so longer
    // records are walked correctly and their extra bytes ignored.
    std::memcpy(&descriptor, image_info.data() + index * descriptor_size,
                std::min<size_t>(descriptor_size, sizeof(descriptor)));
    any_index = any_index || descriptor.ImageIndex != 0;
    // Compares this ImageId with those of the records before it, which have already passed the
    // bounds test. The count is a UINT8, so the pairwise work stays small.
    for (size_t other = 0; other < index; ++other) {
      EFI_FIRMWARE_IMAGE_DESCRIPTOR earlier{};
      std::memcpy(&earlier, image_info.data() + other * descriptor_size,
                  std::min<size_t>(descriptor_size, sizeof(earlier)));
      shared_id = shared_id || earlier.ImageId == descriptor.ImageId;
    }
    WideString attributes;
    // The settings are listed only when the image supports some attribute; otherwise "None" stands
    // in for them.
    if (descriptor.AttributesSupported == 0) {
      TRY(attributes.Append(u"None"));
    } else {
      TRY(attributes.Append(u"("));
      for (const AttributeWord& word : kAttributeWords) {
        // Bits without a row in kAttributeWords add nothing here. If no known bit is set, the
        // result is "( )".
        if ((descriptor.AttributesSetting & word.bit) != 0) TRY(attributes.Append(word.word));
      }
      TRY(attributes.Append(u" )"));
    }
    TRY(AppendFormat(text, kDescriptorHead, index, descriptor.ImageIndex, &descriptor.ImageTypeId,
                     descriptor.ImageId, ViewOf(descriptor.ImageIdName), descriptor.Version,
                     ViewOf(descriptor.VersionName), UINT64{descriptor.Size},
                     descriptor.AttributesSupported, attributes.View(),
                     descriptor.Compatibilities));
    // LowestSupportedImageVersion exists from version 2 on and the last-attempt and hardware
    // fields from version 3. For an older list the copied bytes there are not those fields, so the
    // version decides what is printed, not the record size.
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
  // Needs both: at least one non-zero ImageIndex and two equal ids. Ids 5, 7, 5 with indexes 1, 2,
  // 3 give the line; a single record cannot.
  if (any_index && shared_id) {
    TRY(text.Append(u"  The ImageId value for each Firmware Image is not unique.\r\n"));
  }
  return text;
}
