// set [-v] [name [value]], set -d name: shows, sets and deletes shell variables.
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kDelete = u"-d";
constexpr WideView kVolatile = u"-v";
constexpr CommandOptionSpec kSetOptions[] = {{kDelete, OptionValue}, {kVolatile, OptionFlag}};

SHELL_STATUS ListVariables() {
  EFI_SHELL_PROTOCOL& shell = ShellProtocol();
  const CHAR16* names = shell.GetEnv(nullptr);
  for (const CHAR16* name = names; name != nullptr && *name != 0; name += ViewOf(name).size() + 1) {
    (void)Print(Level2::kVariable, name, ViewOf(shell.GetEnv(name)));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunSet(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  const size_t words = arguments.CountPositionalValues();
  if (words > 3 || (words > 1 && arguments.HasOption(kDelete))) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const bool is_volatile = arguments.HasOption(kVolatile);
  if (arguments.HasOption(kDelete)) {
    auto name = arguments.GetOptionValue(kDelete);
    if (!name) {
      (void)Print(Level2::kMissingFlagValue, context.Name, kDelete);
      return SHELL_INVALID_PARAMETER;
    }
    auto text = WideString::From(*name);
    if (!text) return SHELL_OUT_OF_RESOURCES;
    if (TheShellInterfaces().shell == nullptr ||
        EFI_ERROR(ShellProtocol().SetEnv(text->c_str(), u"", is_volatile))) {
      (void)Print(Level2::kVariableNotDeleted, context.Name, *name);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (words == 1) return ListVariables();
  auto name = WideString::From(*arguments.GetPositionalValue(1));
  if (!name) return SHELL_OUT_OF_RESOURCES;
  if (words == 2) {
    if (const CHAR16* value = ShellProtocol().GetEnv(name->c_str())) {
      (void)Print(Level2::kVariable, name->View(), value);
    } else {
      (void)Print(Level2::kVariableUndefined, context.Name, name->View());
    }
    return SHELL_SUCCESS;
  }
  auto value = WideString::From(*arguments.GetPositionalValue(2));
  if (!value) return SHELL_OUT_OF_RESOURCES;
  const EFI_STATUS status =
      TheShellInterfaces().shell == nullptr
          ? EFI_UNSUPPORTED
          : ShellProtocol().SetEnv(name->c_str(), value->c_str(), is_volatile);
  if (EFI_ERROR(status)) {
    (void)Print(Level2::kVariableNotSet, context.Name, name->View());
    return ShellStatusOf(status);
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kSetCommand = {.Name = u"set",
                                           .Options = kSetOptions,
                                           .AllowNumbers = false,
                                           .UnknownOption = PrintLevel2Unknown,
                                           .ParseFailed = OutOfResourcesOnParseFailure,
                                           .Run = RunSet};
