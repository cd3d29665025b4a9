// mode [columns rows]: lists the text modes of the console output device, or switches to the one
// with these columns and rows.
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/lib/number_text.h"

namespace {

std::optional<UINT64> ModeNumber(CommandContext& context, WideView word) {
  if (LooksLikeNumber(word, {})) {
    if (auto value = ParseNumberText(word, {})) return *value;
  }
  (void)Print(Debug1::kInvalidArgument, context.Name, word);
  return std::nullopt;
}

SHELL_STATUS ListModes(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console) {
  (void)Print(Debug1::kAvailableModes);
  for (INT32 mode = 0; mode < console.Mode->MaxMode; ++mode) {
    UINTN columns = 0, rows = 0;
    if (EFI_ERROR(console.QueryMode(&console, static_cast<UINTN>(mode), &columns, &rows))) {
      continue;
    }
    (void)Print(Debug1::kModeLine, columns, rows,
                static_cast<CHAR16>(mode == console.Mode->Mode ? u'*' : u' '));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunMode(CommandContext& context) {
  const size_t words = context.Arguments.CountPositionalValues();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& console = *TheSystemTable()->ConOut;
  if (words == 1) return ListModes(console);
  if (words == 2) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (words > 3) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  auto columns = ModeNumber(context, *context.Arguments.GetPositionalValue(1));
  auto rows = ModeNumber(context, *context.Arguments.GetPositionalValue(2));
  if (columns && rows) {
    for (INT32 mode = 0; mode < console.Mode->MaxMode; ++mode) {
      UINTN mode_columns = 0, mode_rows = 0;
      if (EFI_ERROR(
              console.QueryMode(&console, static_cast<UINTN>(mode), &mode_columns, &mode_rows)) ||
          mode_columns != *columns || mode_rows != *rows) {
        continue;
      }
      if (EFI_ERROR(console.SetMode(&console, static_cast<UINTN>(mode)))) {
        (void)Print(Debug1::kUnableToChangeMode, context.Name);
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
  }
  (void)Print(Debug1::kNoMatchingMode, context.Name);
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

constinit const CommandSpec kModeCommand = {.Name = u"mode",
                                            .Options = {},
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintDebug1Unknown,
                                            .ParseFailed = Debug1ParseFailed,
                                            .Run = RunMode};
