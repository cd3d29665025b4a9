// help [cmd|pattern|special] [-usage] [-verbose] [-section name]: the command list, a command's
// manual page or the table of the command line's special characters.
#include "base/services.h"
#include "shell/commands/level3/level3.h"
#include "shell/commands/level3/level3_messages.h"
#include "shell/lib/protocol_names.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kUsage = u"-usage";
constexpr WideView kSection = u"-section";
constexpr WideView kVerbose = u"-verbose";
constexpr WideView kVerboseShort = u"-v";
constexpr CommandOptionSpec kHelpOptions[] = {{kUsage, OptionFlag},
                                              {kSection, OptionRestOfLine},
                                              {kVerbose, OptionFlag},
                                              {kVerboseShort, OptionFlag}};

EFI_SHELL_PROTOCOL& Shell() { return *TheShellInterfaces().shell; }

// What a manual page has to say, cut of its trailing blanks and line ends.
EFI_STATUS PrintCommandSummary(WideView name, const CHAR16* sections, bool with_name) {
  auto command = WideString::From(name);
  if (!command) return EFI_OUT_OF_RESOURCES;
  CHAR16* text = nullptr;
  const EFI_STATUS status = Shell().GetHelpText(command->c_str(), sections, &text);
  Pooled<CHAR16> owned = Pooled<CHAR16>::Adopt(text);
  if (EFI_ERROR(status)) return status;
  WideView shown = ViewOf(text);
  while (!shown.empty() &&
         (shown.back() == u' ' || shown.back() == u'\r' || shown.back() == u'\n')) {
    shown.remove_suffix(1);
  }
  if (shown.empty()) return EFI_NOT_FOUND;
  if (with_name) {
    (void)PrintFormat(u"%H%-14s%N- %s\r\n", name, shown);
  } else {
    (void)PrintFormat(u"%N%s\r\n", shown);
  }
  return EFI_SUCCESS;
}

// Names in the order the collation sorts them; equal names keep the order they came in.
Result<> InsertNameSorted(Vector<WideString>& names, WideView name,
                          const TextCollation& collation) {
  if (name.empty()) return {};
  size_t at = 0;
  while (at < names.size() && collation.CompareNoCase(names[at], name) <= 0) ++at;
  return names.Insert(at, TRY(WideString::From(name)));
}

bool Matches(WideView name, WideView pattern, const TextCollation& collation) {
  if (collation.MatchesPattern(name, pattern)) return true;
  auto text = WideString::From(pattern);
  if (!text) return false;
  const CHAR16* command = Shell().GetAlias(text->c_str(), nullptr);
  return command != nullptr && collation.MatchesPattern(name, ViewOf(command));
}

Vector<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*> DynamicCommands() {
  Vector<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*> commands;
  auto handles =
      ListHandlesByProtocol(*TheBootServices(), &EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID);
  for (EFI_HANDLE handle : std::move(handles).value_or(Vector<EFI_HANDLE>())) {
    EFI_GUID guid = EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID;
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command = nullptr;
    if (EFI_ERROR(
            TheBootServices()->HandleProtocol(handle, &guid, reinterpret_cast<void**>(&command)))) {
      break;
    }
    (void)commands.Append(command);
  }
  return commands;
}

EFI_STATUS PrintDynamicCommandHelp(WideView name, const CHAR16* sections, bool with_name,
                                   const TextCollation& collation) {
  Vector<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL*> commands = DynamicCommands();
  if (commands.empty()) return EFI_NOT_FOUND;
  bool printed = false;
  EFI_STATUS failure = EFI_NOT_FOUND;
  for (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command : commands) {
    if (ExecutionBreakPending()) break;
    const WideView command_name = ViewOf(command->CommandName);
    if (!Matches(command_name, name, collation)) continue;
    const EFI_STATUS status = PrintCommandSummary(command_name, sections, with_name);
    if (!EFI_ERROR(status)) {
      printed = true;
    } else {
      (void)Print(status == EFI_DEVICE_ERROR ? Level3::kBadHelp : Level3::kNoHelp, command_name);
      failure = status;
    }
  }
  return printed ? EFI_SUCCESS : failure;
}

SHELL_STATUS RunHelp(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const TextCollation& collation = context.Shell.Collation();
  const bool verbose = arguments.HasOption(kVerbose) || arguments.HasOption(kVerboseShort);
  if (arguments.HasOption(kUsage) && arguments.HasOption(kSection) && verbose) {
    (void)Print(Level3::kParametersConflict, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level3::kTooManyArguments, u"help");
    return SHELL_INVALID_PARAMETER;
  }
  std::optional<WideView> pattern = arguments.GetPositionalValue(1);
  if (!pattern && arguments.HasOption(u"-?")) pattern = u"help";
  WideString sections;
  const CHAR16* section_text = nullptr;
  bool with_name = false;
  if (!pattern) {
    pattern = u"*";
    section_text = u"NAME";
    with_name = true;
  } else if (arguments.HasOption(kSection)) {
    if (auto value = arguments.GetOptionValue(kSection)) {
      if (!sections.Append(*value)) return SHELL_OUT_OF_RESOURCES;
      section_text = sections.c_str();
    }
  } else if (arguments.HasOption(kUsage)) {
    section_text = u"NAME,SYNOPSIS";
  } else if (!verbose) {
    section_text = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  if (collation.SameNoCase(*pattern, u"special")) {
    (void)Print(Level3::kSpecialHeading);
    (void)PrintFormat(
        u"%s", ViewOf(FindMessage(kLevel3Messages, static_cast<UINT16>(Level3::kSpecialTable))));
    return SHELL_SUCCESS;
  }
  auto builtin = context.Shell.BuiltInCommandNames();
  if (!builtin) return SHELL_OUT_OF_RESOURCES;
  Vector<WideString> names;
  for (const WideString& name : *builtin) {
    if (!InsertNameSorted(names, name, collation)) return SHELL_OUT_OF_RESOURCES;
  }
  for (EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command : DynamicCommands()) {
    if (!InsertNameSorted(names, ViewOf(command->CommandName), collation)) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  bool found = false;
  for (const WideString& name : names) {
    if (ExecutionBreakPending()) break;
    if (!Matches(name, *pattern, collation)) continue;
    if (!EFI_ERROR(PrintCommandSummary(name, section_text, with_name))) {
      found = true;
      continue;
    }
    const EFI_STATUS dynamic = PrintDynamicCommandHelp(name, section_text, with_name, collation);
    if (!EFI_ERROR(dynamic)) {
      found = true;
    } else {
      (void)Print(dynamic == EFI_DEVICE_ERROR ? Level3::kBadHelp : Level3::kNoHelp, name.View());
    }
  }
  if (!found) {
    const EFI_STATUS status = PrintCommandSummary(*pattern, section_text, false);
    if (EFI_ERROR(status)) {
      (void)Print(status == EFI_DEVICE_ERROR ? Level3::kBadHelp : Level3::kNoHelp, *pattern);
      result = SHELL_NOT_FOUND;
    }
  }
  if (*pattern == u"*") (void)Print(Level3::kHelpUsage);
  return result;
}

}  // namespace

constinit const CommandSpec kHelpCommand = {.Name = u"help",
                                            .Options = kHelpOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintLevel3Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunHelp};
