// sermode [handle [baud parity data stop]]: shows the settings of the serial devices, or sets
// baud rate, parity, data bits and stop bits of one of them.
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/lib/number_text.h"
#include "shell/lib/protocol_names.h"
#include "uefi/serial_io.h"

namespace {

constexpr WideView kSerMode = u"sermode";

struct ParityRow {
  EFI_PARITY_TYPE parity;
  CHAR16 letter;
};

constexpr ParityRow kParities[] = {
    {DefaultParity, u'D'}, {NoParity, u'N'},   {EvenParity, u'E'},
    {OddParity, u'O'},     {MarkParity, u'M'}, {SpaceParity, u'S'},
};

struct StopBitsRow {
  EFI_STOP_BITS_TYPE stop_bits;
  const CHAR16* text;
  UINT64 typed;
};

constexpr StopBitsRow kStopBits[] = {
    {DefaultStopBits, u"Default", 0},
    {OneStopBit, u"1", 1},
    {OneFiveStopBits, u"1.5", 15},
    {TwoStopBits, u"2", 2},
};

CHAR16 ParityLetter(UINT32 parity) {
  for (const ParityRow& row : kParities) {
    if (row.parity == parity) return row.letter;
  }
  return u'U';
}

const CHAR16* StopBitsText(UINT32 stop_bits) {
  for (const StopBitsRow& row : kStopBits) {
    if (row.stop_bits == stop_bits) return row.text;
  }
  return u"Unknown";
}

EFI_SERIAL_IO_PROTOCOL* OpenSerial(EFI_HANDLE handle) {
  void* interface = nullptr;
  if (EFI_ERROR(TheBootServices()->HandleProtocol(
          handle, const_cast<EFI_GUID*>(&EFI_SERIAL_IO_PROTOCOL_GUID), &interface))) {
    return nullptr;
  }
  return static_cast<EFI_SERIAL_IO_PROTOCOL*>(interface);
}

UINTN IndexOf(EFI_HANDLE handle) {
  HandleIndex* index = ShellHandleIndex();
  return index != nullptr ? index->HandleToIndex(handle) : 0;
}

SHELL_STATUS ShowSerialSettings(UINTN wanted, bool one_only) {
  auto handles = HandleList::Locate(&EFI_SERIAL_IO_PROTOCOL_GUID);
  if (!handles) {
    (void)Print(Debug1::kNoSerialPorts, kSerMode);
    return SHELL_INVALID_PARAMETER;
  }
  for (EFI_HANDLE handle : handles->Handles()) {
    const UINTN index = IndexOf(handle);
    if (one_only && index != wanted) continue;
    EFI_SERIAL_IO_PROTOCOL* serial = OpenSerial(handle);
    if (serial == nullptr) {
      (void)Print(Debug1::kNoSerialPorts, kSerMode);
      return SHELL_NOT_FOUND;
    }
    const SERIAL_IO_MODE& mode = *serial->Mode;
    (void)Print(Debug1::kSerialSettings, index, reinterpret_cast<UINTN>(handle), mode.BaudRate,
                ParityLetter(mode.Parity), mode.DataBits, StopBitsText(mode.StopBits));
    if (one_only) return SHELL_SUCCESS;
  }
  if (one_only || handles->Handles().empty()) {
    (void)Print(Debug1::kNoSerialPort, kSerMode);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

struct SerialSettings {
  UINT64 baud_rate;
  EFI_PARITY_TYPE parity;
  UINT8 data_bits;
  EFI_STOP_BITS_TYPE stop_bits;
};

// The settings of the command line; the first word that is none of the accepted values is named.
std::optional<SerialSettings> ReadSettings(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  auto invalid = [&](WideView word) {
    (void)Print(Debug1::kInvalidArgument, context.Name, word);
    return std::nullopt;
  };
  SerialSettings settings{.baud_rate = NumberFromText(*arguments.GetPositionalValue(2))};
  const WideView parity = *arguments.GetPositionalValue(3);
  const ParityRow* parity_row = nullptr;
  for (const ParityRow& row : kParities) {
    if (parity.size() == 1 && (parity[0] == row.letter || parity[0] == row.letter + 0x20)) {
      parity_row = &row;
    }
  }
  if (parity_row == nullptr) return invalid(parity);
  settings.parity = parity_row->parity;
  const WideView data_word = *arguments.GetPositionalValue(4);
  const UINT64 data_bits = NumberFromText(data_word);
  if (data_bits != 4 && data_bits != 7 && data_bits != 8) return invalid(data_word);
  settings.data_bits = static_cast<UINT8>(data_bits);
  const WideView stop_word = *arguments.GetPositionalValue(5);
  const UINT64 stop_bits = NumberFromText(stop_word);
  const StopBitsRow* stop_row = nullptr;
  for (const StopBitsRow& row : kStopBits) {
    if (row.typed == stop_bits) stop_row = &row;
  }
  if (stop_row == nullptr) return invalid(stop_word);
  settings.stop_bits = stop_row->stop_bits;
  return settings;
}

SHELL_STATUS SetSerialSettings(CommandContext& context, UINTN wanted) {
  auto settings = ReadSettings(context);
  if (!settings) return SHELL_INVALID_PARAMETER;
  auto handles = HandleList::Locate(&EFI_SERIAL_IO_PROTOCOL_GUID);
  if (!handles) {
    (void)Print(Debug1::kNoSerialPorts, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  for (EFI_HANDLE handle : handles->Handles()) {
    if (IndexOf(handle) != wanted) continue;
    EFI_SERIAL_IO_PROTOCOL* serial = OpenSerial(handle);
    if (serial == nullptr) continue;
    const EFI_STATUS status = serial->SetAttributes(
        serial, settings->baud_rate, serial->Mode->ReceiveFifoDepth, serial->Mode->Timeout,
        settings->parity, settings->data_bits, settings->stop_bits);
    if (!EFI_ERROR(status)) {
      (void)Print(Debug1::kModeSet, wanted);
      return SHELL_SUCCESS;
    }
    if (status == EFI_INVALID_PARAMETER) {
      (void)Print(Debug1::kSettingsNotSupported, context.Name, wanted);
      return SHELL_UNSUPPORTED;
    }
    if (status == EFI_DEVICE_ERROR) {
      (void)Print(Debug1::kSerialDeviceFault, context.Name, wanted);
      return SHELL_ACCESS_DENIED;
    }
    (void)Print(Debug1::kModeChangeFailed, context.Name, wanted);
    return SHELL_ACCESS_DENIED;
  }
  (void)Print(Debug1::kNotSerialHandle, context.Name, wanted);
  return SHELL_INVALID_PARAMETER;
}

UINTN HandleWord(WideView word) {
  return static_cast<UINTN>(ParseNumberText(word, {.force_hex = true}).value_or(~UINT64{0}));
}

SHELL_STATUS RunSerMode(CommandContext& context) {
  const size_t words = context.Arguments.CountPositionalValues();
  if (words <= 2) {
    auto word = context.Arguments.GetPositionalValue(1);
    return ShowSerialSettings(word ? HandleWord(*word) : 0, word.has_value());
  }
  if (words == 6)
    return SetSerialSettings(context, HandleWord(*context.Arguments.GetPositionalValue(1)));
  (void)Print(words < 6 ? Debug1::kTooFewArguments : Debug1::kTooManyArguments, context.Name);
  return SHELL_INVALID_PARAMETER;
}

// Its options cannot be parsed: the command names no handle.
SHELL_STATUS SerModeParseFailed(WideView command, EFI_STATUS) {
  (void)Print(Debug1::kNotSerialHandle, command, UINTN{0});
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

constinit const CommandSpec kSerModeCommand = {.Name = kSerMode,
                                               .Options = {},
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDebug1Unknown,
                                               .ParseFailed = SerModeParseFailed,
                                               .Run = RunSerMode};
