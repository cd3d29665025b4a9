// setvar variable [-guid guid] [-bs] [-rt] [-nv] [=data ...]: shows a UEFI variable as one hex
// line, or writes it from data words: hexadecimal numbers, byte strings, 8-bit and UTF-16 text
// and device paths.
#include "base/device_path/device_path.h"
#include "base/services.h"
#include "base/string/bounded.h"
#include "base/string/convert.h"
#include "base/vector.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "uefi/device_path.h"
#include "uefi/global_variable.h"

namespace {

constexpr WideView kGuid = u"-guid";
constexpr WideView kBootService = u"-bs";
constexpr WideView kRuntime = u"-rt";
constexpr WideView kNonVolatile = u"-nv";

constexpr CommandOptionSpec kSetVarOptions[] = {{kGuid, OptionValue},
                                                {kBootService, OptionFlag},
                                                {kRuntime, OptionFlag},
                                                {kNonVolatile, OptionFlag}};

constexpr UINT32 kNonVolatileAccess = 0x1;
constexpr UINT32 kBootServiceAccess = 0x2;
constexpr UINT32 kRuntimeAccess = 0x4 | kBootServiceAccess;

constexpr size_t kMaxNumberDigits = 16;

bool IsHexDigitText(WideView text) {
  for (CHAR16 character : text) {
    if (!TestHexDigit(character)) return false;
  }
  return true;
}

UINT8 HexDigitValue(CHAR16 character) {
  if (character <= u'9') return static_cast<UINT8>(character - u'0');
  return static_cast<UINT8>((character | 0x20) - u'a' + 10);
}

Result<> AppendHexBytes(WideView digits, Vector<UINT8>& out) {
  if (!IsHexDigitText(digits) || digits.size() % 2 != 0) return Failure(EFI_INVALID_PARAMETER);
  for (size_t at = 0; at < digits.size(); at += 2) {
    TRY(out.Append(
        static_cast<UINT8>(HexDigitValue(digits[at]) << 4 | HexDigitValue(digits[at + 1]))));
  }
  return {};
}

Result<> AppendNumber(WideView digits, Vector<UINT8>& out) {
  if (digits.size() > kMaxNumberDigits || !IsHexDigitText(digits)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  UINT64 value = 0;
  for (CHAR16 character : digits) value = value << 4 | HexDigitValue(character);
  const size_t bytes = digits.empty()       ? 0
                       : digits.size() <= 2 ? 1
                       : digits.size() <= 4 ? 2
                       : digits.size() <= 8 ? 4
                                            : 8;
  for (size_t at = 0; at < bytes; ++at) TRY(out.Append(static_cast<UINT8>(value >> (8 * at))));
  return {};
}

// Each character's low byte, as the 8-bit formatter turns UTF-16 text into ASCII.
Result<> AppendAscii(WideView text, Vector<UINT8>& out) {
  for (CHAR16 character : text) TRY(out.Append(static_cast<UINT8>(character)));
  return {};
}

Result<> AppendUtf16(WideView text, Vector<UINT8>& out) {
  for (CHAR16 character : text) {
    TRY(out.Append(static_cast<UINT8>(character)));
    TRY(out.Append(static_cast<UINT8>(character >> 8)));
  }
  return {};
}

// Located on first use and kept for the shell's life.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* g_from_text = nullptr;

Result<> AppendDevicePath(WideView text, Vector<UINT8>& out) {
  if (g_from_text == nullptr) {
    g_from_text =
        FindProtocol<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL>(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
  }
  WideString copy;
  TRY(copy.Append(text));
  Pooled<EFI_DEVICE_PATH_PROTOCOL> path;
  if (g_from_text != nullptr) {
    path =
        Pooled<EFI_DEVICE_PATH_PROTOCOL>::Adopt(g_from_text->ConvertTextToDevicePath(copy.c_str()));
  }
  if (!path) {
    (void)Print(Debug1::kDevicePathFromText, u"setvar");
    return Failure(EFI_INVALID_PARAMETER);
  }
  const auto* bytes = reinterpret_cast<const UINT8*>(path.get());
  const size_t size = BoundedDevicePathSize(path.get());
  for (size_t at = 0; at < size; ++at) TRY(out.Append(bytes[at]));
  return {};
}

// The bytes of one data word (after its '='); the forms are tried in this order.
Result<> AppendSetVarData(WideView text, Vector<UINT8>& out) {
  if (text.starts_with(u"0x") || text.starts_with(u"0X")) return AppendNumber(text.substr(2), out);
  if (text.starts_with(u"H")) return AppendHexBytes(text.substr(1), out);
  if (text.starts_with(u"S")) return AppendAscii(text.substr(1), out);
  if (text.starts_with(u"L")) return AppendUtf16(text.substr(1), out);
  if (text.starts_with(u"P")) return AppendDevicePath(text.substr(1), out);
  if (text.starts_with(u"--")) return AppendDevicePath(text.substr(2), out);
  if (IsHexDigitText(text) && text.size() % 2 == 0) return AppendHexBytes(text, out);
  return AppendAscii(text, out);
}

bool HasDuplicateOption(CommandContext& context) {
  const auto parameters = context.Arguments.Parameters();
  for (size_t first = 0; first < parameters.size(); ++first) {
    if (parameters[first].Name.empty()) continue;
    for (size_t second = first + 1; second < parameters.size(); ++second) {
      if (parameters[first].Name == parameters[second].Name) {
        (void)Print(Debug1::kDuplicateFlag, context.Name, parameters[first].Name);
        return true;
      }
    }
  }
  return false;
}

// The data line: two digits and a blank per byte, printed in pieces so that a long variable is
// never cut by the length limit of one print.
void PrintDataLine(ByteView data) {
  constexpr size_t kBytesPerPrint = 512;
  WideString piece;
  for (size_t at = 0; at < data.size(); ++at) {
    CHAR16 text[4];
    static constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
    text[0] = kDigits[data[at] >> 4];
    text[1] = kDigits[data[at] & 0xF];
    text[2] = u' ';
    text[3] = 0;
    if (!piece.Append(WideView(text, 3))) return;
    if ((at + 1) % kBytesPerPrint == 0 || at + 1 == data.size()) {
      (void)PrintFormat(u"%s", piece.View());
      piece = WideString();
    }
  }
  (void)PrintFormat(u"\r\n");
}

SHELL_STATUS ShowVariable(CommandContext& context, const WideString& name, const EFI_GUID& guid) {
  UINT32 attributes = 0;
  auto contents = ReadVariable(name.c_str(), guid, attributes);
  if (!contents) {
    (void)Print(Debug1::kUnableToGet, context.Name, &guid, name.View());
    return SHELL_ACCESS_DENIED;
  }
  (void)Print(Debug1::kVariableLine, &guid, name.View(), static_cast<UINTN>(contents->data.size()));
  PrintDataLine(contents->data.View());
  return SHELL_SUCCESS;
}

// The bytes of every data word, in order; a word without its '=' or of no valid form is named.
Result<> CollectData(CommandContext& context, Vector<UINT8>& data) {
  for (size_t position = 2; auto word = context.Arguments.GetPositionalValue(position);
       ++position) {
    if (!word->starts_with(u"=")) {
      (void)Print(Debug1::kInvalidArgument, context.Name, *word);
      return Failure(EFI_INVALID_PARAMETER);
    }
    auto appended = AppendSetVarData(word->substr(1), data);
    if (!appended) {
      if (appended.error() == EFI_INVALID_PARAMETER) {
        (void)Print(Debug1::kInvalidArgument, context.Name, word->substr(1));
      }
      return Failure(appended.error());
    }
  }
  return {};
}

SHELL_STATUS WriteVariable(CommandContext& context, const WideString& name, const EFI_GUID& guid) {
  const ParsedArguments& arguments = context.Arguments;
  UINT32 attributes = 0;
  if (!ReadVariable(name.c_str(), guid, attributes)) {
    attributes = 0;
    if (arguments.HasOption(kBootService)) attributes |= kBootServiceAccess;
    if (arguments.HasOption(kRuntime)) attributes |= kRuntimeAccess;
    if (arguments.HasOption(kNonVolatile)) attributes |= kNonVolatileAccess;
  }
  Vector<UINT8> data;
  bool written = CollectData(context, data).has_value();
  if (written) {
    written = !EFI_ERROR(TheRuntimeServices()->SetVariable(const_cast<CHAR16*>(name.c_str()),
                                                           const_cast<EFI_GUID*>(&guid), attributes,
                                                           data.size(), data.data()));
  }
  if (!written) {
    (void)Print(Debug1::kUnableToSet, context.Name, &guid, name.View());
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunSetVar(CommandContext& context) {
  if (HasDuplicateOption(context)) return SHELL_INVALID_PARAMETER;
  const ParsedArguments& arguments = context.Arguments;
  auto name_word = arguments.GetPositionalValue(1);
  if (!name_word) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_GUID guid = EFI_GLOBAL_VARIABLE;
  if (arguments.HasOption(kGuid)) {
    auto value = arguments.GetOptionValue(kGuid);
    WideString text;
    if (value && !text.Append(*value)) return SHELL_OUT_OF_RESOURCES;
    // Nothing may follow the 36 characters of the GUID.
    if (!value || value->size() != 36 || EFI_ERROR(WideStrToGuid(text.c_str(), &guid))) {
      (void)Print(Debug1::kInvalidArgument, context.Name, value.value_or(u""));
      return SHELL_INVALID_PARAMETER;
    }
  }
  WideString name;
  if (!name.Append(*name_word)) return SHELL_OUT_OF_RESOURCES;
  if (!arguments.GetPositionalValue(2)) return ShowVariable(context, name, guid);
  return WriteVariable(context, name, guid);
}

}  // namespace

constinit const CommandSpec kSetVarCommand = {.Name = u"setvar",
                                              .Options = kSetVarOptions,
                                              .AllowNumbers = false,
                                              .UnknownOption = PrintDebug1Unknown,
                                              .ParseFailed = Debug1ParseFailed,
                                              .Run = RunSetVar};
