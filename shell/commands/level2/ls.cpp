// ls [-r] [-a[attributes]] [-sfo] [path]: lists a directory, or the files a pattern names, with
// their times, sizes and totals; "-sfo" writes the standard-format rows instead.
#include "base/print/format.h"
#include "base/services.h"
#include "shell/commands/file_entries.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/paths.h"
#include "shell/commands/level2/time_zone.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kRecursive = u"-r";
constexpr WideView kAttributes = u"-a";
constexpr WideView kStandardFormat = u"-sfo";
constexpr CommandOptionSpec kLsOptions[] = {
    {kRecursive, OptionFlag}, {kAttributes, OptionPrefix}, {kStandardFormat, OptionFlag}};

constexpr UINT64 kShowAll = 0x37;

struct AttributeLetter {
  CHAR16 letter;
  UINT64 bit;
};

constexpr AttributeLetter kAttributeLetters[] = {
    {u'a', EFI_FILE_ARCHIVE},   {u'd', EFI_FILE_DIRECTORY}, {u'h', EFI_FILE_HIDDEN},
    {u'r', EFI_FILE_READ_ONLY}, {u's', EFI_FILE_SYSTEM},
};

struct Listing {
  bool standard_format;
  bool recursive;
  UINT64 mask;
  size_t letters;
  bool shown = false;  // by any level of a recursive listing
};

bool Shows(const Listing& listing, UINT64 attributes) {
  if (listing.mask == 0) return (attributes & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  if (listing.mask == kShowAll && listing.letters != 5) return true;
  return (attributes & listing.mask) == listing.mask;
}

bool IsProgramName(WideView name) {
  if (name.size() < 4) return false;
  CHAR16 folded[4];
  for (size_t at = 0; at < 4; ++at) {
    const CHAR16 c = name[name.size() - 4 + at];
    folded[at] = c >= u'A' && c <= u'Z' ? static_cast<CHAR16>(c + 32) : c;
  }
  const WideView tail(folded, 4);
  return tail == u".nsh" || tail == u".efi";
}

// The directory's name as the header shows it: absolute, normalised, without a trailing '*'.
Result<WideString> FullDirectoryPathOf(WideView path) {
  WideString full;
  if (MappingOf(path).empty()) {
    auto current = CurrentDirectory();
    if (current) TRY(full.Append(*current));
    TRY(full.Append(u'\\'));
    if (!path.empty() && path[0] == u'\\') path.remove_prefix(1);
  }
  TRY(full.Append(path));
  WideString normal = TRY(NormalizedCopy(full));
  while (!normal.empty() && normal[normal.size() - 1] == u'*') normal.Truncate(normal.size() - 1);
  return normal;
}

// File times that carry a zone are shown in the clock's zone.
void ShowInCurrentZone(EFI_FILE_INFO& info) {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  EFI_TIME now{};
  if (runtime == nullptr || runtime->GetTime == nullptr ||
      EFI_ERROR(runtime->GetTime(&now, nullptr)) || now.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    return;
  }
  for (EFI_TIME* time : {&info.CreateTime, &info.LastAccessTime, &info.ModificationTime}) {
    if (time->TimeZone != EFI_UNSPECIFIED_TIMEZONE && time->Month >= 1 && time->Month <= 12) {
      ShiftTimeToZone(*time, now.TimeZone);
    }
  }
}

void PrintVolumeInfo(FileEntries entries) {
  if (entries.empty()) return;
  EFI_SHELL_FILE_INFO& first = *entries.begin();
  SHELL_FILE_HANDLE handle = first.Handle;
  SHELL_FILE_HANDLE opened = nullptr;
  if (handle == nullptr) {
    auto name = NormalizedCopy(ViewOf(first.FullName));
    if (!name) return;
    while (!name->empty() && (*name)[name->size() - 1] == u'*') name->Truncate(name->size() - 1);
    auto file = OpenFileByPath(*name, EFI_FILE_MODE_READ, 0);
    if (!file) return;
    handle = opened = *file;
  }
  auto* file = static_cast<EFI_FILE_PROTOCOL*>(handle);
  const auto read = ReadVolumeInfo(file);
  if (opened != nullptr) (void)MappedCloseFile(opened);
  if (!read) return;
  const auto* info = reinterpret_cast<const EFI_FILE_SYSTEM_INFO*>(read->data());
  (void)Print(Level2::kVolumeInfoRow, info->VolumeLabel, info->VolumeSize,
              info->ReadOnly ? u"TRUE" : u"FALSE", info->FreeSpace, info->BlockSize);
}

// `path` is a typed word in the outermost call, where it may hold wild cards; below, it is a
// name read from the directory and stands for itself.
SHELL_STATUS ListDirectory(WideView path, WideView pattern, Listing& listing, bool outermost,
                           bool is_directory);

// Each subdirectory below `path`, listed after it.
SHELL_STATUS ListSubdirectories(WideView path, WideView pattern, Listing& listing) {
  auto directory = LiteralPattern(path);
  if (!directory) return SHELL_OUT_OF_RESOURCES;
  WideString search = std::move(*directory);
  if ((!path.empty() && path.back() != u'\\' && !search.Append(u'\\')) || !search.Append(u'*')) {
    return SHELL_OUT_OF_RESOURCES;
  }
  OpenedFiles directories;
  if (!directories.Find(search)) return SHELL_SUCCESS;
  for (EFI_SHELL_FILE_INFO& entry : directories.Entries()) {
    if (ExecutionBreakPending()) return SHELL_ABORTED;
    if (IsDotEntry(entry) || entry.Info == nullptr ||
        (entry.Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
      continue;
    }
    if (ListDirectory(entry.FullName, pattern, listing, false, false) == SHELL_ABORTED) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ListDirectory(WideView path, WideView pattern, Listing& listing, bool outermost,
                           bool is_directory) {
  auto base = outermost ? WideString::From(path) : LiteralPattern(path);
  if (!base) return SHELL_OUT_OF_RESOURCES;
  WideString search = std::move(*base);
  if ((!path.empty() && path.back() != u'\\' && path.back() != u'/' && !search.Append(u'\\')) ||
      !search.Append(pattern)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  auto normal = NormalizedCopy(search);
  if (!normal) return SHELL_OUT_OF_RESOURCES;
  OpenedFiles files;
  const bool opened = files.Find(*normal).has_value();
  if (opened && files.Entries().empty()) return SHELL_SUCCESS;
  if (opened && listing.standard_format && outermost) {
    (void)Print(Level2::kShellCommand, u"ls");
    PrintVolumeInfo(files.Entries());
  }
  UINT64 file_count = 0;
  UINT64 byte_count = 0;
  UINT64 directory_count = 0;
  bool header = false;
  for (EFI_SHELL_FILE_INFO& entry : files.Entries()) {
    if (ExecutionBreakPending()) return SHELL_ABORTED;
    if (entry.Info == nullptr || !Shows(listing, entry.Info->Attribute)) continue;
    ShowInCurrentZone(*entry.Info);
    const EFI_FILE_INFO& info = *entry.Info;
    const bool directory = (info.Attribute & EFI_FILE_DIRECTORY) != 0;
    listing.shown = true;
    if (listing.standard_format) {
      auto letter = [&](UINT64 bit, const CHAR16* text) {
        return (info.Attribute & bit) != 0 ? text : u"";
      };
      (void)PrintMessageAt(
          0, kAtCursor, Level2::kFileInfoRow, entry.FullName, info.FileSize, info.PhysicalSize,
          letter(EFI_FILE_ARCHIVE, u"a"), letter(EFI_FILE_DIRECTORY, u"d"),
          letter(EFI_FILE_HIDDEN, u"h"), letter(EFI_FILE_READ_ONLY, u"r"),
          letter(EFI_FILE_SYSTEM, u"s"), info.CreateTime.Hour, info.CreateTime.Minute,
          info.CreateTime.Second, info.CreateTime.Day, info.CreateTime.Month, info.CreateTime.Year,
          info.LastAccessTime.Hour, info.LastAccessTime.Minute, info.LastAccessTime.Second,
          info.LastAccessTime.Day, info.LastAccessTime.Month, info.LastAccessTime.Year,
          info.ModificationTime.Hour, info.ModificationTime.Minute, info.ModificationTime.Second,
          info.ModificationTime.Day, info.ModificationTime.Month, info.ModificationTime.Year);
      continue;
    }
    if (!header) {
      auto full = FullDirectoryPathOf(path);
      if (!full) return SHELL_OUT_OF_RESOURCES;
      (void)PrintMessageAt(0, kAtCursor, Level2::kListHeader, full->View());
      header = true;
    }
    (void)Print(Level2::kListEntry, &info.ModificationTime, directory ? u"<DIR>" : u"",
                (info.Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' ', info.FileSize);
    if (directory) {
      ++directory_count;
      (void)Print(Level2::kListDirectory, entry.FileName);
    } else {
      ++file_count;
      byte_count += info.FileSize;
      (void)Print(IsProgramName(entry.FileName) ? Level2::kListProgram : Level2::kListFile,
                  entry.FileName);
    }
  }
  if (!listing.standard_format && header) {
    (void)Print(Level2::kListTotals, file_count, byte_count, directory_count);
  }
  if (listing.recursive) {
    const SHELL_STATUS below = ListSubdirectories(path, pattern, listing);
    if (below != SHELL_SUCCESS) return below;
  }
  if (!outermost || listing.shown) return SHELL_SUCCESS;
  if (!is_directory) return SHELL_NOT_FOUND;
  if (!listing.standard_format) {
    auto full = FullDirectoryPathOf(path);
    if (!full) return SHELL_OUT_OF_RESOURCES;
    (void)PrintMessageAt(0, kAtCursor, Level2::kListHeader, full->View());
    (void)Print(Level2::kListTotals, UINT64{0}, UINT64{0}, UINT64{0});
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunLs(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  Listing listing{.standard_format = arguments.HasOption(kStandardFormat),
                  .recursive = arguments.HasOption(kRecursive),
                  .mask = 0,
                  .letters = 0};
  if (arguments.HasOption(kAttributes)) {
    const WideView letters = arguments.GetOptionValue(kAttributes).value_or(WideView());
    listing.mask = letters.empty() ? kShowAll : 0;
    for (CHAR16 letter : letters) {
      const CHAR16 lower = letter >= u'A' && letter <= u'Z' ? letter + 32 : letter;
      const AttributeLetter* found = nullptr;
      for (const AttributeLetter& row : kAttributeLetters) {
        if (row.letter == lower) found = &row;
      }
      if (found == nullptr) {
        (void)Print(Level2::kBadAttributeLetters, context.Name, letters);
        return SHELL_INVALID_PARAMETER;
      }
      listing.mask |= found->bit;
      ++listing.letters;
    }
  }
  auto current = CurrentDirectory();
  auto word = arguments.GetPositionalValue(1);
  if (!MappingOf(word.value_or(WideView())).size() && !current) {
    (void)Print(Level2::kNoCurrentDirectory, context.Name);
    return SHELL_NOT_FOUND;
  }
  // A leading '\' is the root of the current mapping, not a place under the current directory.
  auto joined = !word                      ? WideString::From(*current)
                : MappingOf(*word).empty() ? JoinPathToBase(*current, *word)
                                           : WideString::From(*word);
  if (!joined) return SHELL_OUT_OF_RESOURCES;
  WideString path = std::move(*joined);
  WideView pattern = u"*";
  WideString last;
  const bool is_directory = IsDirectoryPath(path).has_value();
  if (!is_directory) {
    size_t cut = path.View().find_last_of(u"\\:");
    cut = cut == WideView::npos ? 0 : cut + 1;
    if (!last.Append(path.View().substr(cut))) return SHELL_OUT_OF_RESOURCES;
    pattern = last;
    path.Truncate(cut);
  }
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  EFI_TIME now{};
  const EFI_STATUS clock = runtime != nullptr && runtime->GetTime != nullptr
                               ? runtime->GetTime(&now, nullptr)
                               : EFI_UNSUPPORTED;
  if (EFI_ERROR(clock)) (void)Print(Level2::kFunctionFailed, context.Name, u"gRT->GetTime", clock);
  const SHELL_STATUS result = ListDirectory(path, pattern, listing, true, is_directory);
  if (result == SHELL_NOT_FOUND) {
    (void)Print(Level2::kListNotFound, context.Name, path.View());
  } else if (result != SHELL_SUCCESS && result != SHELL_ABORTED) {
    (void)Print(Level2::kInvalidArgument, context.Name, path.View());
  }
  return result;
}

}  // namespace

constinit const CommandSpec kLsCommand = {.Name = u"ls",
                                          .Options = kLsOptions,
                                          .AllowNumbers = false,
                                          .UnknownOption = PrintLevel2Unknown,
                                          .ParseFailed = OutOfResourcesOnParseFailure,
                                          .Run = RunLs};
