// The built-in commands' prologue.
#include "shell/lib/command.h"

#include "shell/lib/output.h"
#include "shell/lib/shell_library.h"

namespace {

constinit BuiltInServices* g_services = nullptr;

// The command's own result, unless it ended in success while a print failed: then what was to be
// shown never reached the user (under low memory `vol` shows nothing at all), and the failure is
// the result. A print that a Ctrl-C or a quit at the page break cut off reads as aborted.
SHELL_STATUS RunWatchingOutput(const CommandSpec& spec, CommandContext& context) {
  const OutputRecord output;
  const SHELL_STATUS status = spec.Run(context);
  if (status != SHELL_SUCCESS || output.FirstFailure() == EFI_SUCCESS) return status;
  return ExecutionBreakPending() ? SHELL_ABORTED : ShellStatusOf(output.FirstFailure());
}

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
    return RunWatchingOutput(spec, context);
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
    const SHELL_STATUS status = RunWatchingOutput(spec, context);
    return status == SHELL_SUCCESS ? SHELL_INVALID_PARAMETER : status;
  }
  CommandContext context{
      .Name = spec.Name, .Arguments = *parsed, .Shell = *g_services, .Words = words};
  return RunWatchingOutput(spec, context);
}
