// reset [-w [text]|-s [text]|-c [text]] [-fwui]: restarts or switches off the machine, and with
// -fwui asks the firmware to stop in its setup screen on the next boot.
#include "base/services.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "uefi/global_variable.h"

namespace {

constexpr WideView kWarm = u"-w";
constexpr WideView kShutdown = u"-s";
constexpr WideView kCold = u"-c";
constexpr WideView kFirmwareUi = u"-fwui";
constexpr CommandOptionSpec kResetOptions[] = {{kWarm, OptionValue},
                                               {kShutdown, OptionValue},
                                               {kCold, OptionValue},
                                               {kFirmwareUi, OptionFlag}};

constexpr UINT64 kBootToFirmwareUi = 0x0000000000000001;

Result<> RequestFirmwareUi() {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  if (runtime == nullptr) return Failure(EFI_UNSUPPORTED);
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  UINT64 supported = 0;
  UINTN size = sizeof(supported);
  TRY_STATUS(runtime->GetVariable(const_cast<CHAR16*>(u"OsIndicationsSupported"), &global, nullptr,
                                  &size, &supported));
  if ((supported & kBootToFirmwareUi) == 0) return {};
  UINT64 indications = 0;
  size = sizeof(indications);
  if (EFI_ERROR(runtime->GetVariable(const_cast<CHAR16*>(u"OsIndications"), &global, nullptr, &size,
                                     &indications))) {
    indications = 0;
  }
  indications |= kBootToFirmwareUi;
  return FromStatus(runtime->SetVariable(
      const_cast<CHAR16*>(u"OsIndications"), &global,
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
      sizeof(indications), &indications));
}

void Reset(EFI_RESET_TYPE type, std::optional<WideView> text) {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  if (runtime == nullptr || runtime->ResetSystem == nullptr) return;
  WideString data;
  const bool with_data = text && data.Append(*text);
  runtime->ResetSystem(type, EFI_SUCCESS, with_data ? (data.size() + 1) * sizeof(CHAR16) : 0,
                       with_data ? data.data() : nullptr);
}

SHELL_STATUS RunReset(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  const bool warm = arguments.HasOption(kWarm);
  const bool shutdown = arguments.HasOption(kShutdown);
  const bool cold = arguments.HasOption(kCold);
  // A refused command must not change the next boot: the conflicts come first.
  if ((warm && (shutdown || cold)) || (shutdown && cold)) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(kFirmwareUi) && !RequestFirmwareUi()) return SHELL_UNSUPPORTED;
  if (warm) {
    Reset(EfiResetWarm, arguments.GetOptionValue(kWarm));
  } else if (shutdown) {
    auto text = arguments.GetOptionValue(kShutdown);
    if (text) {
      (void)PrintFormat(u"Reset with %s (%d bytes)", *text,
                        static_cast<UINT32>((text->size() + 1) * sizeof(CHAR16)));
    }
    Reset(EfiResetShutdown, text);
  } else {
    Reset(EfiResetCold, arguments.GetOptionValue(kCold));
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kResetCommand = {.Name = u"reset",
                                             .Options = kResetOptions,
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel2Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunReset};
