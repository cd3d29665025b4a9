// bcfg ... -opt # "text" | file | KeyData [ScanCode UnicodeChar]...: optional data of an option
// from quoted text or a file, or a Key#### hot key that starts a boot option.
#include <cstring>

#include "base/services.h"
#include "shell/commands/bcfg/bcfg_messages.h"
#include "shell/commands/bcfg/order_list.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"

namespace {

constexpr WideView kName = u"bcfg";
constexpr size_t kFixedPart = 6;
constexpr size_t kKeyOptionFixed = 10;
constexpr size_t kKeySize = 4;

WideView SkipBlanks(WideView text) {
  while (!text.empty() && text[0] == u' ') text.remove_prefix(1);
  return text;
}

// A number up to the next blank, decimal or with "0x" hexadecimal; none beyond `limit`.
std::optional<UINT64> NumberWord(WideView& text, UINT64 limit, bool blank_must_follow) {
  const size_t end = text.find(u' ');
  if (blank_must_follow && end == WideView::npos) return std::nullopt;
  auto value = ParseNumberText(text.substr(0, end), {});
  if (!value || *value > limit) return std::nullopt;
  text = end == WideView::npos ? WideView() : SkipBlanks(text.substr(end));
  return *value;
}

Result<Buffer> ReadWholeFile(WideView name) {
  SHELL_FILE_HANDLE file = TRY(OpenFileByPath(name, EFI_FILE_MODE_READ, 0));
  struct Closer {
    SHELL_FILE_HANDLE file;
    ~Closer() { (void)MappedCloseFile(file); }
  } closer{file};
  const UINT64 size = TRY(MappedGetFileSize(file));
  Buffer data = TRY(Buffer::Allocate(static_cast<size_t>(size)));
  UINTN read = data.size();
  TRY(MappedReadFile(file, &read, data.data()));
  if (read != data.size()) return Failure(EFI_DEVICE_ERROR);
  return data;
}

// The option's variable up to the end of its path list, then the data in place of what followed.
SHELL_STATUS StoreOptionalData(const BcfgTarget& target, UINT16 number, ByteView data) {
  const OptionVariableName name(target.type, number);
  auto old = ReadGlobalVariable(name.View());
  if (!old) {
    (void)Print(Bcfg::kCannotSet, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  const ByteView bytes = old->View();
  // The stored lengths decide what is kept, so they must fit the variable first.
  size_t end = kFixedPart;
  bool terminated = false;
  while (bytes.size() > kFixedPart && end + 1 < bytes.size()) {
    if (LoadFrom<UINT16>(bytes, end) == 0) {
      terminated = true;
      break;
    }
    end += 2;
  }
  const size_t kept = terminated ? end + 2 + LoadFrom<UINT16>(bytes, 4) : 0;
  if (!terminated || kept > bytes.size()) {
    (void)Print(Bcfg::kCannotSet, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  auto changed = Buffer::Allocate(kept + data.size());
  if (!changed) {
    (void)Print(Bcfg::kNoMemory, kName);
    return SHELL_OUT_OF_RESOURCES;
  }
  std::memcpy(changed->data(), bytes.data(), kept);
  if (!data.empty()) std::memcpy(changed->data() + kept, data.data(), data.size());
  if (!WriteGlobalVariable(name.View(), changed->View())) {
    (void)Print(Bcfg::kCannotSet, kName, name.View());
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A file's whole contents as the option's optional data.
SHELL_STATUS StoreFileData(const BcfgTarget& target, UINT16 number, WideView file) {
  auto data = ReadWholeFile(file);
  if (!data) {
    if (data.error() == EFI_OUT_OF_RESOURCES) {
      (void)Print(Bcfg::kNoMemory, kName);
      return SHELL_OUT_OF_RESOURCES;
    }
    (void)Print(Bcfg::kCannotSet, kName, OptionVariableName(target.type, number).View());
    return SHELL_INVALID_PARAMETER;
  }
  return StoreOptionalData(target, number, data->View());
}

SHELL_STATUS StoreHotKey(UINT16 number, WideView text) {
  const WideView whole = text;
  auto key_data = NumberWord(text, 0xFFFFFFFF, true);
  if (!key_data) {
    (void)Print(Bcfg::kInvalidArgument, kName, whole);
    return SHELL_INVALID_PARAMETER;
  }
  const size_t keys = static_cast<size_t>(*key_data >> 30) & 3;
  auto record = Buffer::Allocate(kKeyOptionFixed + kKeySize * keys);
  if (!record) {
    (void)Print(Bcfg::kNoMemory, kName);
    return SHELL_OUT_OF_RESOURCES;
  }
  std::memset(record->data(), 0, record->size());
  const UINT32 data32 = static_cast<UINT32>(*key_data);
  std::memcpy(record->data(), &data32, 4);
  std::memcpy(record->data() + 8, &number, 2);
  for (size_t key = 0; key < keys; ++key) {
    const WideView before = text;
    auto scan = NumberWord(text, 0xFFFF, true);
    auto character = scan ? NumberWord(text, 0xFFFF, false) : std::nullopt;
    if (!scan || !character) {
      (void)Print(Bcfg::kInvalidArgument, kName, before);
      return SHELL_INVALID_PARAMETER;
    }
    const UINT16 values[] = {static_cast<UINT16>(*scan), static_cast<UINT16>(*character)};
    std::memcpy(record->data() + kKeyOptionFixed + key * kKeySize, values, sizeof(values));
  }
  const OptionVariableName boot(LoadOptionType::kBoot, number);
  UINT32 crc = 0;
  if (auto option = ReadGlobalVariable(boot.View()); option && !option->empty()) {
    (void)TheBootServices()->CalculateCrc32(option->data(), option->size(), &crc);
  }
  std::memcpy(record->data() + 4, &crc, 4);
  for (UINT32 candidate = 0; candidate <= 0xFFFF; ++candidate) {
    CHAR16 name[16] = {};
    const CHAR16 digits[] = u"0123456789ABCDEF";
    std::memcpy(name, u"Key", 3 * sizeof(CHAR16));
    for (int digit = 0; digit < 4; ++digit)
      name[3 + digit] = digits[(candidate >> (12 - 4 * digit)) & 0xF];
    auto existing = ReadGlobalVariable(WideView(name));
    if (existing || existing.error() != EFI_NOT_FOUND) continue;
    if (!WriteGlobalVariable(WideView(name), record->View())) {
      (void)Print(Bcfg::kCannotSet, kName, WideView(name));
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  (void)Print(Bcfg::kNoFreeKey, kName);
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

SHELL_STATUS RunOptionalData(CommandContext& context, BcfgTarget& target, WideView text) {
  (void)context;
  text = SkipBlanks(text);
  const size_t blank = text.find(u' ');
  auto position = blank == WideView::npos
                      ? Result<UINT64>(Failure(EFI_INVALID_PARAMETER))
                      : ParseNumberText(text.substr(0, blank), {.force_hex = true});
  if (!position || *position > 0xFFFF || *position >= target.order.size()) {
    (void)Print(Bcfg::kInvalidArgument, kName, u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  const UINT16 number = target.order[static_cast<size_t>(*position)];
  const WideView rest = SkipBlanks(text.substr(blank));
  if (!rest.empty() && rest[0] == u'"') {
    const size_t close = rest.find(u'"', 1);
    if (close != rest.size() - 1) {
      (void)Print(Bcfg::kInvalidArgument, kName, rest);
      return SHELL_INVALID_PARAMETER;
    }
    const WideView inner = rest.substr(1, close - 1);
    WideString copy;
    if (!copy.Append(inner)) {
      (void)Print(Bcfg::kAllocationFailed, kName);
      return SHELL_OUT_OF_RESOURCES;
    }
    if (FileExistsByPattern(rest)) return StoreFileData(target, number, copy);
    return StoreOptionalData(
        target, number,
        ByteView(reinterpret_cast<const UINT8*>(copy.c_str()), (copy.size() + 1) * sizeof(CHAR16)));
  }
  if (rest.find(u' ') == WideView::npos) {
    if (!FileExistsByPattern(rest)) {
      (void)Print(Bcfg::kFileNotFound, kName, rest);
      return SHELL_INVALID_PARAMETER;
    }
    return StoreFileData(target, number, rest);
  }
  if (!target.IsBoot()) {
    (void)Print(Bcfg::kHotKeyNeedsBoot, kName);
    return SHELL_INVALID_PARAMETER;
  }
  return StoreHotKey(number, rest);
}
