// alias [-d|-v] [alias-name] [command-name]: lists, creates and deletes aliases.
#include "shell/commands/level3/level3.h"
#include "shell/commands/level3/level3_messages.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kVolatile = u"-v";
constexpr WideView kDelete = u"-d";
constexpr CommandOptionSpec kAliasOptions[] = {{kVolatile, OptionFlag}, {kDelete, OptionValue}};

EFI_SHELL_PROTOCOL& Shell() { return *TheShellInterfaces().shell; }

SHELL_STATUS SetAliasWorker(const CHAR16* command, const CHAR16* alias, bool replace,
                            bool is_volatile) {
  const EFI_STATUS status = Shell().SetAlias(command, alias, replace, is_volatile);
  if (!EFI_ERROR(status)) return SHELL_SUCCESS;
  if (status == EFI_ACCESS_DENIED) {
    (void)Print(Level3::kAccessDenied, u"alias");
    return SHELL_ACCESS_DENIED;
  }
  if (status == EFI_NOT_FOUND) {
    (void)Print(Level3::kDoesNotExist, u"alias", ViewOf(command));
    return SHELL_NOT_FOUND;
  }
  (void)Print(Level3::kStatus, u"alias", status);
  return SHELL_DEVICE_ERROR;
}

SHELL_STATUS PrintAliasLine(CommandContext& context, WideView alias) {
  auto name = WideString::From(alias);
  if (!name) return SHELL_OUT_OF_RESOURCES;
  BOOLEAN is_volatile = FALSE;
  const CHAR16* command = Shell().GetAlias(name->c_str(), &is_volatile);
  if (command == nullptr) {
    (void)Print(Level3::kInvalidArgument, u"alias", alias);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 marker = !context.Shell.IsBuiltInAlias(alias) && is_volatile ? u'*' : u' ';
  (void)Print(Level3::kAliasLine, marker, alias, command);
  return SHELL_SUCCESS;
}

SHELL_STATUS ListAliases(CommandContext& context) {
  const CHAR16* all = Shell().GetAlias(nullptr, nullptr);
  if (all == nullptr) return SHELL_SUCCESS;
  auto copy = WideString::From(ViewOf(all));
  if (!copy) return SHELL_OUT_OF_RESOURCES;
  WideView rest = *copy;
  while (!rest.empty()) {
    const size_t end = rest.find(u';');
    const WideView name = rest.substr(0, end);
    if (!name.empty()) (void)PrintAliasLine(context, name);
    if (end == WideView::npos) break;
    rest.remove_prefix(end + 1);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunAlias(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues();
  auto first = arguments.GetPositionalValue(1);
  WideString command;
  if (auto second = arguments.GetPositionalValue(2)) {
    WideView text = *second;
    // Quotes come off only as a pair around the command (a lone quote is both ends of it).
    if (!text.empty() && text.front() == u'"' && text.back() == u'"') {
      text.remove_prefix(1);
      if (!text.empty()) text.remove_suffix(1);
    }
    if (!command.Append(text)) return SHELL_OUT_OF_RESOURCES;
  }
  const bool is_volatile = arguments.HasOption(kVolatile);
  if (arguments.HasOption(kDelete)) {
    if (is_volatile || words > 1) {
      (void)Print(Level3::kTooManyArguments, u"alias");
      return SHELL_INVALID_PARAMETER;
    }
    auto name = arguments.GetOptionValue(kDelete);
    if (!name) {
      (void)Print(Level3::kTooFewArguments, u"alias");
      return SHELL_INVALID_PARAMETER;
    }
    auto text = WideString::From(*name);
    if (!text) return SHELL_OUT_OF_RESOURCES;
    return SetAliasWorker(text->c_str(), nullptr, true, false);
  }
  if (words == 1 && !is_volatile) return ListAliases(context);
  if (words == 2 && !is_volatile) return PrintAliasLine(context, *first);
  if (words == 3) {
    auto alias = WideString::From(*first);
    if (!alias) return SHELL_OUT_OF_RESOURCES;
    return SetAliasWorker(command.c_str(), alias->c_str(), false, is_volatile);
  }
  (void)Print(is_volatile && words < 3 ? Level3::kTooFewArguments : Level3::kTooManyArguments,
              u"alias");
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

constinit const CommandSpec kAliasCommand = {.Name = u"alias",
                                             .Options = kAliasOptions,
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel3Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunAlias};
