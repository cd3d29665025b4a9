// parse [-i instance] [-s start] file table column, or table column on a pipe: one field of the
// standard-format output that another command wrote.
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/line_reader.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kInstance = u"-i";
constexpr WideView kStart = u"-s";
constexpr CommandOptionSpec kParseOptions[] = {{kInstance, OptionValue}, {kStart, OptionValue}};

constexpr WideView kCommandLine = u"ShellCommand,";

class OpenShellFile {
 public:
  explicit OpenShellFile(SHELL_FILE_HANDLE handle) : handle_(handle) {}
  OpenShellFile(const OpenShellFile&) = delete;
  ~OpenShellFile() {
    if (handle_ != nullptr) (void)ShellProtocol().CloseFile(handle_);
  }
  SHELL_FILE_HANDLE get() const { return handle_; }

 private:
  SHELL_FILE_HANDLE handle_;
};

// Standard input is a pipe or a file when it has a position and two bytes to read there.
SHELL_FILE_HANDLE PipedInput() {
  SHELL_FILE_HANDLE input = nullptr;
  if (EFI_ERROR(ShellProtocol().OpenFileByName(u">i", &input, EFI_FILE_MODE_READ))) {
    return nullptr;
  }
  auto position = MappedGetPosition(input);
  UINT8 probe[2] = {};
  UINTN size = sizeof(probe);
  if (position && MappedReadFile(input, &size, probe) && size == sizeof(probe) &&
      MappedSetPosition(input, *position)) {
    return input;
  }
  (void)ShellProtocol().CloseFile(input);
  return nullptr;
}

// The text of column `column` of a row (1 is the table name); none when the row has fewer.
std::optional<WideString> FieldOf(WideView row, UINT64 column, bool& just_short) {
  just_short = false;
  WideView rest = row;
  for (UINT64 at = 1; at < column; ++at) {
    const size_t next = rest.find(u",\"");
    if (next == WideView::npos) {
      just_short = at + 1 == column;
      return std::nullopt;
    }
    rest.remove_prefix(next + 1);
  }
  rest = rest.substr(0, rest.find(u",\""));
  while (!rest.empty() && rest[0] == u' ') rest.remove_prefix(1);
  if (!rest.empty() && rest[0] == u'"') rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == u'"') rest.remove_suffix(1);
  WideString field;
  for (size_t at = 0; at < rest.size(); ++at) {
    if (rest[at] == u'^' && at + 1 < rest.size() &&
        (rest[at + 1] == u'^' || rest[at + 1] == u'"')) {
      ++at;
    }
    if (!field.Append(rest[at])) return std::nullopt;
  }
  return field;
}

SHELL_STATUS RunParse(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues() - 1;
  SHELL_FILE_HANDLE piped = PipedInput();
  const size_t wanted = piped != nullptr ? 2 : 3;
  if (words != wanted) {
    if (piped != nullptr) (void)ShellProtocol().CloseFile(piped);
    (void)Print(words < wanted ? Level2::kTooFewArguments : Level2::kTooManyArguments,
                context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const size_t first = piped != nullptr ? 1 : 2;
  const WideView table = *arguments.GetPositionalValue(first);
  const UINT64 column = NumberFromText(*arguments.GetPositionalValue(first + 1));
  const std::optional<UINT64> instance =
      arguments.GetOptionValue(kInstance).transform([](WideView v) { return NumberFromText(v); });
  const UINT64 start = arguments.GetOptionValue(kStart)
                           .transform([](WideView v) { return NumberFromText(v); })
                           .value_or(1);
  SHELL_FILE_HANDLE handle = piped;
  if (handle == nullptr) {
    const WideView name = *arguments.GetPositionalValue(1);
    auto opened = OpenFileByPath(name, EFI_FILE_MODE_READ, 0);
    if (!opened) {
      (void)Print(Level2::kCannotOpenFile, context.Name, name);
      return SHELL_NOT_FOUND;
    }
    handle = *opened;
    if (IsDirectoryPath(name)) {
      (void)ShellProtocol().CloseFile(handle);
      (void)Print(Level2::kNotAFile, context.Name, name);
      return SHELL_NOT_FOUND;
    }
  }
  OpenShellFile file(handle);
  ShellFileSource source(file.get());
  LineReader reader(source);
  // Up to the start-th block of standard-format output.
  for (UINT64 seen = 0; seen < start;) {
    auto line = reader.Next();
    if (!line || !*line || (piped != nullptr && (*line)->empty())) return SHELL_SUCCESS;
    if ((*line)->View().starts_with(kCommandLine)) ++seen;
  }
  SHELL_STATUS result = SHELL_SUCCESS;
  UINT64 found = 0;
  for (;;) {
    auto line = reader.Next();
    if (!line || !*line || (*line)->empty() || (*line)->View().starts_with(kCommandLine)) break;
    const WideView row = **line;
    if (!row.starts_with(table)) continue;
    ++found;
    if (instance && found != *instance) continue;
    bool just_short = false;
    auto field = FieldOf(row, column, just_short);
    if (field) {
      (void)PrintFormat(u"%s\r\n", field->View());
    } else if (just_short) {
      (void)Print(Level2::kMissingFlagValue, context.Name, u"Column Index");
      result = SHELL_INVALID_PARAMETER;
    }
  }
  return result;
}

}  // namespace

constinit const CommandSpec kParseCommand = {.Name = u"parse",
                                             .Options = kParseOptions,
                                             .AllowNumbers = false,
                                             .UnknownOption = PrintLevel2Unknown,
                                             .ParseFailed = OutOfResourcesOnParseFailure,
                                             .Run = RunParse};
