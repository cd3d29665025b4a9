// Building string packages.
#include "shell/lib/string_package.h"

#include <cstring>

#include "base/hii/package_list.h"
#include "base/vector.h"
#include "uefi/hii.h"

namespace {

constexpr UINT16 kLanguageNameId = 1;
constexpr WideView kLanguageName = u"English";
constexpr size_t kFixedHeader = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);

struct Entry {
  UINT16 id;
  WideView text;
};

Result<Vector<Entry>> SortedEntries(std::span<const MessageText> table) {
  Vector<Entry> entries;
  bool has_name = false;
  for (const MessageText& row : table) has_name = has_name || row.Id == kLanguageNameId;
  if (!has_name) TRY(entries.Append(Entry{kLanguageNameId, kLanguageName}));
  for (const MessageText& row : table) {
    if (row.Id == 0) return Failure(EFI_INVALID_PARAMETER);
    size_t at = 0;
    while (at < entries.size() && entries[at].id < row.Id) ++at;
    if (at < entries.size() && entries[at].id == row.Id) return Failure(EFI_INVALID_PARAMETER);
    TRY(entries.Insert(at, Entry{row.Id, ViewOf(row.Text)}));
  }
  return entries;
}

size_t BlocksSize(const Vector<Entry>& entries) {
  size_t size = 1;  // the end block
  UINT16 next = 1;
  for (const Entry& entry : entries) {
    if (entry.id != next) size += 1 + sizeof(UINT16);  // a skip block over the gap
    size += 1 + (entry.text.size() + 1) * sizeof(CHAR16);
    next = static_cast<UINT16>(entry.id + 1);
  }
  return size;
}

}  // namespace

EFI_HII_HANDLE PublishMessageTable(const EFI_GUID& package_list_guid, EFI_HANDLE device,
                                   std::span<const MessageText> table) {
  auto block = BuildStringPackage(table, "en-US");
  if (!block) return nullptr;
  return PublishPackageList(package_list_guid, device, {block->View()});
}

Result<Buffer> BuildStringPackage(std::span<const MessageText> table, std::string_view language) {
  Vector<Entry> entries = TRY(SortedEntries(table));
  const size_t header = kFixedHeader + language.size() + 1;
  const size_t package = header + BlocksSize(entries);
  if (package >= (size_t{1} << 24)) return Failure(EFI_BAD_BUFFER_SIZE);
  Buffer block = TRY(Buffer::Zeroed(sizeof(UINT32) + package));
  ByteWriter writer(block.MutableView());
  TRY(writer.Write(static_cast<UINT32>(block.size())));
  EFI_HII_PACKAGE_HEADER package_header{};
  package_header.Length = static_cast<UINT32>(package);
  package_header.Type = EFI_HII_PACKAGE_STRINGS;
  TRY(writer.Write(package_header));
  TRY(writer.Write(static_cast<UINT32>(header)));  // HdrSize
  TRY(writer.Write(static_cast<UINT32>(header)));  // StringInfoOffset
  TRY(writer.Fill(0, sizeof(EFI_HII_STRING_PACKAGE_HDR::LanguageWindow)));
  TRY(writer.Write(kLanguageNameId));
  TRY(writer.Write(BytesAt(language.data(), language.size())));
  TRY(writer.Fill(0, 1));
  UINT16 next = 1;
  for (const Entry& entry : entries) {
    if (entry.id != next) {
      TRY(writer.Write(EFI_HII_SIBT_SKIP2));
      TRY(writer.Write(static_cast<UINT16>(entry.id - next)));
    }
    TRY(writer.Write(EFI_HII_SIBT_STRING_UCS2));
    TRY(writer.Write(BytesAt(entry.text.data(), entry.text.size() * sizeof(CHAR16))));
    TRY(writer.Fill(0, sizeof(CHAR16)));
    next = static_cast<UINT16>(entry.id + 1);
  }
  TRY(writer.Write(EFI_HII_SIBT_END));
  return block;
}
