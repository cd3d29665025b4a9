// smbiosview [-t type] [-h handle] [-s] [-a]: the SMBIOS 2.x and 3.0 tables as the firmware
// published them: their entry points, a statistics list of the structures, or each structure
// dumped and decoded.
#include "base/hardware.h"
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/shell_text_sink.h"
#include "shell/diagnostics/decode/smbios_messages.h"
#include "shell/diagnostics/decode/smbios_view.h"
#include "shell/lib/number_text.h"
#include "uefi/smbios.h"

namespace {

constexpr WideView kType = u"-t";
constexpr WideView kHandle = u"-h";
constexpr WideView kStatistics = u"-s";
constexpr WideView kShowAll = u"-a";

constexpr CommandOptionSpec kSmbiosViewOptions[] = {{kType, OptionValue},
                                                    {kHandle, OptionValue},
                                                    {kStatistics, OptionFlag},
                                                    {kShowAll, OptionFlag}};

// What the entry points hold that the passes read.
constexpr size_t kEntryPointSize = 0x1F;
constexpr size_t kEntryPoint3Size = 0x18;

// -a raises the level for the rest of the shell's life; nothing lowers it.
constinit decode::DisplayLevel g_display_level = decode::DisplayLevel::kDetail;

class FirmwareMemory final : public decode::PhysicalMemory {
 public:
  ByteView View(UINT64 address, UINT64 size) override {
    if (address == 0 || size == 0 || size > SIZE_MAX) return {};
    const auto* bytes = static_cast<const UINT8*>(hw::PhysicalPointer(address));
    return bytes != nullptr ? ByteView(bytes, static_cast<size_t>(size)) : ByteView();
  }
};

const UINT8* FindEntryPoint(const EFI_GUID& guid) {
  auto table = FindConfigurationTable(guid);
  return table ? static_cast<const UINT8*>(*table) : nullptr;
}

SHELL_STATUS RunSmbiosView(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  for (WideView option : {kType, kHandle}) {
    if (arguments.HasOption(option) && !arguments.GetOptionValue(option)) {
      (void)Print(Debug1::kMissingArgument, context.Name, option);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const WideView exclusive[] = {kType, kHandle, kStatistics, kShowAll};
  for (size_t first = 0; first < std::size(exclusive); ++first) {
    for (size_t second = first + 1; second < std::size(exclusive); ++second) {
      if (arguments.HasOption(exclusive[first]) && arguments.HasOption(exclusive[second])) {
        (void)Print(Debug1::kTooManyArguments, context.Name);
        return SHELL_INVALID_PARAMETER;
      }
    }
  }

  const UINT8* entry_point = FindEntryPoint(SMBIOS_TABLE_GUID);
  const UINT8* entry_point3 = FindEntryPoint(SMBIOS3_TABLE_GUID);
  ShellTextSink sink;
  if (entry_point == nullptr && entry_point3 == nullptr) {
    decode::Say(sink, decode::smbios_text::kCannotGetTable);
    return SHELL_NOT_FOUND;
  }
  decode::SmbiosQuery query;
  if (auto word = arguments.GetOptionValue(kType)) {
    query.type = static_cast<UINT8>(NumberFromText(*word));
  }
  if (auto word = arguments.GetOptionValue(kHandle)) {
    query.by_handle = true;
    query.handle = static_cast<UINT16>(NumberFromText(*word));
  }
  query.statistics = arguments.HasOption(kStatistics);
  if (arguments.HasOption(kShowAll)) g_display_level = decode::DisplayLevel::kAll;
  query.level = g_display_level;

  FirmwareMemory memory;
  if (entry_point != nullptr &&
      !decode::ShowSmbios2Table(sink, memory, ByteView(entry_point, kEntryPointSize), query)) {
    return SHELL_NOT_FOUND;
  }
  if (entry_point3 != nullptr &&
      !decode::ShowSmbios3Table(sink, memory, ByteView(entry_point3, kEntryPoint3Size), query)) {
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kSmbiosViewCommand = {.Name = u"smbiosview",
                                                  .Options = kSmbiosViewOptions,
                                                  .AllowNumbers = false,
                                                  .UnknownOption = PrintDebug1Unknown,
                                                  .ParseFailed = Debug1ParseFailed,
                                                  .Run = RunSmbiosView};
