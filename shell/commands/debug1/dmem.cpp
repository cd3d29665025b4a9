// dmem [-mmio] [address] [size]: a hex dump of memory, or of memory-mapped I/O read through the
// PCI root bridge; without an address the EFI system table, with a summary of where its tables
// are.
#include "base/hardware.h"
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/lib/hex_dump.h"
#include "uefi/acpi.h"
#include "uefi/smbios.h"

namespace {

constexpr WideView kMmio = u"-mmio";
constexpr CommandOptionSpec kDmemOptions[] = {{kMmio, OptionFlag}};

constexpr UINT64 kSystemTableDumpSize = 0x78;
constexpr UINT64 kDefaultSize = 512;

constexpr EFI_GUID kMpsTableGuid = {
    0xEB9D2D2F, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

UINT64 AddressOf(const void* pointer) { return hw::PhysicalAddressOf(pointer); }

// The system table's own fields and the tables of its configuration table; for each kind the
// last entry counts, and an absent table shows as 0.
void PrintSystemTableSummary(const EFI_SYSTEM_TABLE& table) {
  UINT64 acpi = 0, acpi20 = 0, mps = 0, smbios = 0;
  for (UINTN index = 0; index < table.NumberOfTableEntries; ++index) {
    const EFI_CONFIGURATION_TABLE& entry = table.ConfigurationTable[index];
    const UINT64 address = AddressOf(entry.VendorTable);
    if (entry.VendorGuid == ACPI_10_TABLE_GUID) acpi = address;
    if (entry.VendorGuid == EFI_ACPI_20_TABLE_GUID) acpi20 = address;
    if (entry.VendorGuid == kMpsTableGuid) mps = address;
    if (entry.VendorGuid == SMBIOS_TABLE_GUID || entry.VendorGuid == SMBIOS3_TABLE_GUID) {
      smbios = address;
    }
  }
  (void)Print(Debug1::kSystemTableSummary, AddressOf(&table), table.Hdr.HeaderSize,
              table.Hdr.Revision, AddressOf(table.ConIn), AddressOf(table.ConOut),
              AddressOf(table.StdErr), AddressOf(table.RuntimeServices),
              AddressOf(table.BootServices), UINT64{0}, acpi, acpi20, mps, smbios);
}

SHELL_STATUS DumpMmio(CommandContext& context, UINT64 address, UINT64 size) {
  auto* bridge =
      FindProtocol<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID);
  if (bridge == nullptr) {
    (void)Print(Debug1::kRootBridgeNotFound, context.Name);
    return SHELL_NOT_FOUND;
  }
  auto buffer = Buffer::Zeroed(static_cast<size_t>(size));
  if (!buffer) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(bridge->Mem.Read(bridge, EfiPciWidthUint8, address, static_cast<UINTN>(size),
                                 buffer->data()))) {
    (void)Print(Debug1::kRootBridgeAccessFailed, context.Name);
    return SHELL_NOT_FOUND;
  }
  (void)Print(Debug1::kMmioHeading, address, size);
  (void)PrintHexDump(2, static_cast<UINTN>(address), buffer->View());
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDmem(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 3) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_SYSTEM_TABLE* system_table = TheSystemTable();
  UINT64 address = AddressOf(system_table);
  UINT64 size = kSystemTableDumpSize;
  if (auto word = arguments.GetPositionalValue(1)) {
    auto value = HexWord(*word);
    if (!value) {
      (void)Print(Debug1::kInvalidArgument, context.Name, *word);
      return SHELL_INVALID_PARAMETER;
    }
    address = *value;
    size = kDefaultSize;
  }
  if (auto word = arguments.GetPositionalValue(2)) {
    auto value = SizeWord(*word);
    if (!value) {
      (void)Print(Debug1::kInvalidArgument, context.Name, *word);
      return SHELL_INVALID_PARAMETER;
    }
    size = *value;
  }
  if (arguments.HasOption(kMmio)) return DumpMmio(context, address, size);

  (void)Print(Debug1::kMemoryHeading, address, size);
  const bool system_table_dump = address == AddressOf(system_table);
  const auto* bytes = system_table_dump ? reinterpret_cast<const UINT8*>(system_table)
                                        : static_cast<const UINT8*>(hw::PhysicalPointer(address));
  if (bytes != nullptr) {
    (void)PrintHexDump(2, static_cast<UINTN>(address), ByteView(bytes, static_cast<size_t>(size)));
  }
  if (system_table_dump) PrintSystemTableSummary(*system_table);
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kDmemCommand = {.Name = u"dmem",
                                            .Options = kDmemOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintDebug1Unknown,
                                            .ParseFailed = Debug1ParseFailed,
                                            .Run = RunDmem};
