// The built-in commands' prologue.
#include "shell/lib/command.h"

#include "shell/lib/shell_library.h"

namespace {

constinit BuiltInServices* g_services = nullptr;

}  // namespace

void SetBuiltInServices(BuiltInServices* services) { g_services = services; }

SHELL_STATUS RunCommand(const CommandSpec& spec) {
  if (g_services == nullptr || !InitShellInterfaces()) return SHELL_NOT_FOUND;
  EFI_SHELL_PARAMETERS_PROTOCOL* parameters = TheShellInterfaces().parameters;
  if (parameters == nullptr) return SHELL_NOT_FOUND;
  const std::span<const CHAR16* const> words(parameters->Argv, parameters->Argc);
  if (spec.ReadsWordsAsTyped) {
    const ParsedArguments none(g_services->Collation());
    CommandContext context{
        .Name = spec.Name, .Arguments = none, .Shell = *g_services, .Words = words};
    return spec.Run(context);
  }
  WideView problem;
  auto parsed = ParseCommandArguments(spec.Options, words, g_services->Collation(),
                                      spec.AllowNumbers, &problem, *g_services);
  if (!parsed) {
    if (parsed.error() != kUnknownOptionStatus) {
      return spec.ParseFailed != nullptr ? spec.ParseFailed(spec.Name, parsed.error())
                                         : SHELL_SUCCESS;
    }
    if (spec.UnknownOption != nullptr) spec.UnknownOption(spec.Name, problem);
    if (!spec.ContinuesAfterUnknownOption) return SHELL_INVALID_PARAMETER;
    const ParsedArguments none(g_services->Collation());
    CommandContext context{.Name = spec.Name,
                           .Arguments = none,
                           .Shell = *g_services,
                           .Words = words,
                           .UnknownOptionSeen = true};
    const SHELL_STATUS status = spec.Run(context);
    return status == SHELL_SUCCESS ? SHELL_INVALID_PARAMETER : status;
  }
  CommandContext context{
      .Name = spec.Name, .Arguments = *parsed, .Shell = *g_services, .Words = words};
  return spec.Run(context);
}
