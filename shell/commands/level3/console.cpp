// cls, getmtc, pause and ver: the console's colours, the monotonic count, a pause in a script
// and the versions of the shell and the firmware.
#include "base/services.h"
#include "shell/commands/level3/level3.h"
#include "shell/commands/level3/level3_messages.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kStandardFormat = u"-sfo";
constexpr WideView kQuiet = u"-q";
constexpr WideView kShort = u"-s";
constexpr WideView kTerse = u"-terse";
constexpr WideView kTerseShort = u"-t";
constexpr WideView kWordWidth = u"-_pa";

constexpr CommandOptionSpec kClsOptions[] = {{kStandardFormat, OptionFlag}};
constexpr CommandOptionSpec kPauseOptions[] = {{kQuiet, OptionFlag}};
constexpr CommandOptionSpec kVerOptions[] = {{kShort, OptionFlag},
                                             {kTerse, OptionFlag},
                                             {kTerseShort, OptionFlag},
                                             {kWordWidth, OptionFlag}};

bool IsDigit(CHAR16 character) { return character >= u'0' && character <= u'9'; }

SHELL_STATUS RunCls(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut;
  const UINTN words = arguments.CountPositionalValues();
  const INT32 attribute = out->Mode->Attribute;
  if (arguments.HasOption(kStandardFormat)) {
    if (words > 1) {
      (void)Print(Level3::kTooManyArguments, u"cls");
      return SHELL_INVALID_PARAMETER;
    }
    (void)Print(Level3::kShellCommand, u"cls");
    (void)Print(Level3::kAttributeRow, attribute, attribute & 0xF, (attribute >> 4) & 7);
    return SHELL_SUCCESS;
  }
  if (words == 1) {
    (void)out->ClearScreen(out);
    return SHELL_SUCCESS;
  }
  if (words > 3) {
    (void)Print(Level3::kTooManyArguments, u"cls");
    return SHELL_INVALID_PARAMETER;
  }
  const WideView background = *arguments.GetPositionalValue(1);
  if (background.size() != 1 || !IsDigit(background[0]) || NumberFromText(background) > 7) {
    (void)Print(Level3::kInvalidArgument, u"cls", background);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN foreground = static_cast<UINTN>(attribute & 0xF);
  if (auto word = arguments.GetPositionalValue(2)) {
    if (word->empty() || word->size() > 2 || !IsDigit((*word)[0]) || NumberFromText(*word) > 15) {
      (void)Print(Level3::kInvalidArgument, u"cls", *word);
      return SHELL_INVALID_PARAMETER;
    }
    foreground = static_cast<UINTN>(NumberFromText(*word));
  }
  (void)out->SetAttribute(out, static_cast<UINTN>(NumberFromText(background)) * 16 | foreground);
  (void)out->ClearScreen(out);
  return SHELL_SUCCESS;
}

SHELL_STATUS RunGetMtc(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Level3::kTooManyArguments, u"getmtc");
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 count = 0;
  const EFI_STATUS status = TheBootServices()->GetNextMonotonicCount(&count);
  if (status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  if (EFI_ERROR(status)) return SHELL_DEVICE_ERROR;
  (void)Print(Level3::kMonotonicCount, count);
  return SHELL_SUCCESS;
}

// A pause belongs to a script: outside one it is refused before its words are read.
SHELL_STATUS RunPause(CommandContext& context) {
  if (!context.Shell.BatchIsActive()) {
    (void)Print(Level3::kOutsideScript, u"pause");
    return SHELL_UNSUPPORTED;
  }
  WideView problem;
  auto parsed = ParseCommandArguments(kPauseOptions, context.Words, context.Shell.Collation(),
                                      false, &problem, context.Shell);
  if (!parsed) {
    if (parsed.error() == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
    if (parsed.error() != kUnknownOptionStatus) return SHELL_SUCCESS;
    PrintLevel3Unknown(u"pause", problem);
    return SHELL_INVALID_PARAMETER;
  }
  const ParsedArguments& arguments = *parsed;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Level3::kTooManyArguments, u"pause");
    return SHELL_INVALID_PARAMETER;
  }
  PromptAnswer answer;
  const CHAR16* question =
      arguments.HasOption(kQuiet)
          ? nullptr
          : FindMessage(kLevel3Messages, static_cast<UINT16>(Level3::kPauseQuestion));
  const bool answered = PromptUser(PromptKind::kQuitContinue, question, answer).has_value();
  if (!answered || answer.response == PromptResponse::kNotAnswered ||
      answer.response == PromptResponse::kQuit) {
    context.Shell.RequestShellExit(true, 0);
    return SHELL_ABORTED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunVer(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Level3::kTooManyArguments, u"ver");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_PROTOCOL& shell = *TheShellInterfaces().shell;
  const bool terse = arguments.HasOption(kTerse) || arguments.HasOption(kTerseShort);
  SHELL_STATUS result = SHELL_SUCCESS;
  if (arguments.HasOption(kShort) && terse) {
    (void)Print(Level3::kFlagsConflict, u"ver", u"-t or -terse", u"-s");
    result = SHELL_INVALID_PARAMETER;
  } else if (arguments.HasOption(kShort)) {
    (void)PrintMessageAt(0, kAtCursor, Level3::kShortVersion, shell.MajorVersion,
                         shell.MinorVersion);
  } else {
    (void)PrintMessageAt(0, kAtCursor, Level3::kShellVersion, u"Interactive", shell.MajorVersion,
                         shell.MinorVersion);
    if (!terse) {
      EFI_SYSTEM_TABLE& table = *TheSystemTable();
      (void)Print(Level3::kLine, u"Zera");
      (void)Print(Level3::kUefiVersion, table.Hdr.Revision >> 16, table.Hdr.Revision & 0xFFFF,
                  ViewOf(table.FirmwareVendor), table.FirmwareRevision);
    }
  }
  if (arguments.HasOption(kWordWidth)) {
    (void)PrintFormat(u"%d\r\n", static_cast<UINT32>(sizeof(UINTN) * 8));
  }
  return result;
}

}  // namespace

constinit const CommandSpec kClsCommand = {.Name = u"cls",
                                           .Options = kClsOptions,
                                           .AllowNumbers = false,
                                           .UnknownOption = PrintLevel3Unknown,
                                           .ParseFailed = OutOfResourcesOnParseFailure,
                                           .Run = RunCls};
constinit const CommandSpec kGetMtcCommand = {.Name = u"getmtc",
                                              .Options = {},
                                              .AllowNumbers = false,
                                              .UnknownOption = PrintLevel3Unknown,
                                              .ParseFailed = OutOfResourcesOnParseFailure,
                                              .Run = RunGetMtc};
constinit const CommandSpec kPauseCommand = {.Name = u"pause",
                                             .Options = kPauseOptions,
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel3Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunPause,
                                             .ReadsWordsAsTyped = true};
constinit const CommandSpec kVerCommand = {.Name = u"ver",
                                           .Options = kVerOptions,
                                           .AllowNumbers = false,
                                           .UnknownOption = PrintLevel3Unknown,
                                           .ParseFailed = OutOfResourcesOnParseFailure,
                                           .Run = RunVer};
