// connect, disconnect and reconnect: bind and unbind drivers and controllers, and bring the
// consoles named by the console variables back.
#include "base/services.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_messages.h"
#include "shell/commands/driver1/driver_model.h"
#include "uefi/driver_binding.h"

namespace {

constexpr WideView kConsoles = u"-c";
constexpr WideView kRecursive = u"-r";
constexpr WideView kNoConsoles = u"-nc";
constexpr CommandOptionSpec kConnectOptions[] = {{kConsoles, OptionFlag}, {kRecursive, OptionFlag}};
constexpr CommandOptionSpec kDisconnectOptions[] = {{kRecursive, OptionFlag},
                                                    {kNoConsoles, OptionFlag}};
constexpr CommandOptionSpec kReconnectOptions[] = {{kRecursive, OptionFlag}};

// While reconnect runs its connect step, that step takes the child word of the line too.
constinit bool g_in_reconnect = false;

EFI_STATUS ConnectConsoles() {
  EFI_STATUS first = EFI_SUCCESS;
  for (WideView name : kConsoleVariables) {
    const EFI_STATUS status = ConnectConsoleVariable(name);
    if (EFI_ERROR(status) && !EFI_ERROR(first)) first = status;
  }
  return first;
}

// Connects the controllers, printing each result line the command shows; false when nothing
// was connected.
bool ConnectEach(CommandContext& context, std::span<const EFI_HANDLE> controllers,
                 EFI_HANDLE* drivers, bool recursive, bool print_failures) {
  bool any = false;
  for (EFI_HANDLE controller : controllers) {
    const EFI_STATUS status =
        TheBootServices()->ConnectController(controller, drivers, nullptr, recursive);
    if (!EFI_ERROR(status)) any = true;
    if (!EFI_ERROR(status) || print_failures) {
      (void)Print(Driver1::kHandleResult, u"Connect",
                  context.Shell.Handles().HandleToIndex(controller), status);
    }
  }
  return any;
}

SHELL_STATUS Connect(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  HandleIndex& handles = context.Shell.Handles();
  const size_t count = arguments.CountPositionalValues() - 1;
  const bool consoles = arguments.HasOption(kConsoles);
  const bool recursive = arguments.HasOption(kRecursive);
  if (count > (g_in_reconnect ? 3u : 2u) || (consoles && count > 0) || (recursive && count == 2) ||
      (consoles && recursive)) {
    (void)Print(Driver1::kTooManyArguments, u"connect");
    return SHELL_INVALID_PARAMETER;
  }
  if (consoles) return EFI_ERROR(ConnectConsoles()) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
  EFI_HANDLE first = nullptr;
  EFI_HANDLE second = nullptr;
  bool bad = false;
  if (auto word = arguments.GetPositionalValue(1)) {
    first = HandleOfWord(handles, *word);
    if (first == nullptr) {
      (void)Print(Driver1::kHandleNotFound, u"connect", *word);
      bad = true;
    }
  }
  if (auto word = arguments.GetPositionalValue(2)) {
    second = HandleOfWord(handles, *word);
    if (second == nullptr || !Carries(second, EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
      (void)Print(Driver1::kHandleNotFound, u"connect", *word);
      bad = true;
    }
  }
  if (bad) return SHELL_INVALID_PARAMETER;
  bool any = false;
  if (first == nullptr || Carries(first, EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    auto controllers = ListHandlesByProtocol(*TheBootServices(), &EFI_DEVICE_PATH_PROTOCOL_GUID);
    EFI_HANDLE drivers[] = {first, nullptr};
    if (controllers) {
      any = ConnectEach(context, *controllers, first != nullptr ? drivers : nullptr, recursive,
                        false);
    }
  } else if (second == nullptr) {
    any = ConnectEach(context, std::span(&first, 1), nullptr, recursive, false);
  } else {
    EFI_HANDLE drivers[] = {second, nullptr};
    any = ConnectEach(context, std::span(&first, 1), drivers, recursive, true);
  }
  if (!any) {
    (void)Print(Driver1::kNothingConnected);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunConnect(CommandContext& context) { return Connect(context); }

SHELL_STATUS Disconnect(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  HandleIndex& handles = context.Shell.Handles();
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  const size_t count = arguments.CountPositionalValues() - 1;
  if (arguments.HasOption(kRecursive)) {
    if (count > 0) {
      (void)Print(Driver1::kTooManyArguments, u"disconnect");
      return SHELL_INVALID_PARAMETER;
    }
    auto all = ListHandlesByProtocol(boot, nullptr);
    for (EFI_HANDLE handle : std::move(all).value_or(Vector<EFI_HANDLE>())) {
      (void)boot.DisconnectController(handle, nullptr, nullptr);
    }
    if (!arguments.HasOption(kNoConsoles)) {
      (void)ConnectConsoles();
      context.Shell.ReattachConsoles();
    }
    return SHELL_SUCCESS;
  }
  if (arguments.HasOption(kNoConsoles) || count == 0) {
    (void)Print(Driver1::kTooFewArguments, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  if (count > 3) {
    (void)Print(Driver1::kTooManyArguments, u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE named[3] = {};
  UINTN indexes[3] = {};
  for (size_t at = 0; at < count; ++at) {
    const WideView word = *arguments.GetPositionalValue(at + 1);
    named[at] = HandleOfWord(handles, word);
    if (named[at] == nullptr) {
      (void)Print(Driver1::kHandleNotFound, u"disconnect", word);
      return SHELL_INVALID_PARAMETER;
    }
    indexes[at] = handles.HandleToIndex(named[at]);
  }
  if (named[1] != nullptr && !Carries(named[1], EFI_DRIVER_BINDING_PROTOCOL_GUID)) {
    (void)Print(Driver1::kNotAValid, u"disconnect", indexes[1], u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_STATUS status = boot.DisconnectController(named[0], named[1], named[2]);
  (void)Print(Driver1::kTripleResult, u"Disconnect", indexes[0], indexes[1], indexes[2], status);
  return HandleResultOf(status);
}

SHELL_STATUS RunDisconnect(CommandContext& context) { return Disconnect(context); }

// The same words, parsed with each step's own table.
Result<ParsedArguments> ParseWith(CommandContext& context,
                                  std::span<const CommandOptionSpec> table) {
  WideView problem;
  return ParseOptionWords(table, context.Words, context.Shell.Collation(), false, &problem);
}

SHELL_STATUS RunReconnect(CommandContext& context) {
  auto disconnect_arguments = ParseWith(context, kDisconnectOptions);
  if (!disconnect_arguments) return SHELL_OUT_OF_RESOURCES;
  CommandContext disconnect_step{.Name = u"disconnect",
                                 .Arguments = *disconnect_arguments,
                                 .Shell = context.Shell,
                                 .Words = context.Words};
  g_in_reconnect = true;
  const SHELL_STATUS disconnected = Disconnect(disconnect_step);
  if (disconnected != SHELL_SUCCESS) {
    g_in_reconnect = false;
    return disconnected;
  }
  if (context.Arguments.HasOption(kRecursive)) {
    (void)ConnectConsoles();
    context.Shell.ReattachConsoles();
  }
  auto connect_arguments = ParseWith(context, kConnectOptions);
  if (!connect_arguments) {
    g_in_reconnect = false;
    return SHELL_OUT_OF_RESOURCES;
  }
  CommandContext connect_step{.Name = u"connect",
                              .Arguments = *connect_arguments,
                              .Shell = context.Shell,
                              .Words = context.Words};
  const SHELL_STATUS connected = Connect(connect_step);
  g_in_reconnect = false;
  return connected;
}

}  // namespace

constinit const CommandSpec kConnectCommand = {.Name = u"connect",
                                               .Options = kConnectOptions,
                                               .AllowNumbers = false,
                                               .UnknownOption = PrintDriver1Unknown,
                                               .ParseFailed = OutOfResourcesOnParseFailure,
                                               .Run = RunConnect};
constinit const CommandSpec kDisconnectCommand = {.Name = u"disconnect",
                                                  .Options = kDisconnectOptions,
                                                  .AllowNumbers = false,
                                                  .UnknownOption = PrintDriver1Unknown,
                                                  .ParseFailed = OutOfResourcesOnParseFailure,
                                                  .Run = RunDisconnect};
constinit const CommandSpec kReconnectCommand = {.Name = u"reconnect",
                                                 .Options = kReconnectOptions,
                                                 .AllowNumbers = false,
                                                 .UnknownOption = PrintDriver1Unknown,
                                                 .ParseFailed = OutOfResourcesOnParseFailure,
                                                 .Run = RunReconnect};
