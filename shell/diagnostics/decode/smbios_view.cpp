#include "shell/diagnostics/decode/smbios_view.h"

#include <cstring>
#include <string_view>

#include "base/vector.h"
#include "shell/diagnostics/decode/smbios_messages.h"
#include "uefi/smbios.h"

namespace decode {
namespace {

using namespace smbios_text;

constexpr const CHAR16* kStatisticsRule =
    u"\n============================================================\n";
constexpr const CHAR16* kStructureRule =
    u"\n=========================================================\n";
constexpr const CHAR16* kRuleAfterEntryPoint =
    u"=========================================================\n";
constexpr const CHAR16* kRuleAfterStatisticsEntryPoint =
    u"============================================================\n";

constexpr char kAnchor2[] = "_SM_";
constexpr char kAnchor3[] = "_SM3_";

// The entry point from however many bytes were handed over; missing ones read as zero.
template <typename Layout>
Layout LoadEntryPoint(ByteView bytes) {
  Layout layout{};
  const size_t size = bytes.size() < sizeof(Layout) ? bytes.size() : sizeof(Layout);
  if (size != 0) std::memcpy(&layout, bytes.data(), size);
  return layout;
}

// An anchor shown as text: its bytes up to the first zero.
std::string_view AnchorText(const CHAR8* anchor, size_t size) {
  size_t length = 0;
  while (length < size && anchor[length] != 0) ++length;
  return {anchor, length};
}

struct StatisticsRow {
  UINT16 index;
  UINT8 type;
  UINT16 handle;
  UINT16 offset;  // the sum of the lengths of the structures before it
  UINT16 length;  // strings and their closing zeros included
};

// One table as a pass sees it.
struct Table {
  SmbiosTableView view;
  UINT64 address;
  UINT64 count;  // structures, from the 2.x entry point or measured in a 3.0 table
  SmbiosVersion version;
  void (*print_entry_point)(TextSink&, ByteView);
  ByteView entry_point;
};

Result<Vector<StatisticsRow>> CollectStatistics(const Table& table) {
  Vector<StatisticsRow> rows;
  TRY(rows.Reserve(static_cast<size_t>(table.count)));
  UINT16 handle = table.view.FirstHandle();
  UINT64 offset = 0;
  for (UINT64 index = 1; index <= table.count && handle != kNoHandle; ++index) {
    auto found = table.view.Find(handle);
    if (!found.has_value()) break;
    const SmbiosStructure& structure = found->structure;
    TRY(rows.Append(StatisticsRow{static_cast<UINT16>(index), structure.Type(), structure.Handle(),
                                  static_cast<UINT16>(offset),
                                  static_cast<UINT16>(structure.Size())}));
    offset += structure.Size();
    handle = found->next_handle;
  }
  return rows;
}

void PrintStatistics(TextSink& sink, const Table& table, const Vector<StatisticsRow>& rows) {
  Say(sink, kStatisticsRule);
  table.print_entry_point(sink, table.entry_point);
  Say(sink, kRuleAfterStatisticsEntryPoint);
  for (UINT64 i = 0; i < table.count; ++i) {
    // Rows the walk did not reach are all zeros.
    const StatisticsRow row = i < rows.size() ? rows[static_cast<size_t>(i)] : StatisticsRow{};
    Say(sink, kStatisticsIndex, row.index);
    Say(sink, kStatisticsType, row.type);
    Say(sink, kStatisticsHandle, row.handle);
    Say(sink, kStatisticsOffset, row.offset);
    Say(sink, kStatisticsLength, row.length);
    Say(sink, u"\n");
  }
}

void PrintQuery(TextSink& sink, const SmbiosQuery& query) {
  Say(sink, kQueryHeading);
  if (query.type == kAnyStructureType) {
    Say(sink, kQueryTypeRandom);
  } else {
    Say(sink, kQueryType, query.type);
  }
  if (query.by_handle) {
    Say(sink, kQueryHandle, query.handle);
  } else {
    Say(sink, kQueryHandleRandom);
  }
  Say(sink, kShowType);
  Say(sink, u"%s\n\n", DisplayLevelName(query.level));
}

Result<> RunPass(TextSink& sink, PhysicalMemory& memory, const Table& table,
                 const SmbiosQuery& query) {
  auto statistics = CollectStatistics(table);
  if (!statistics.has_value()) {
    Say(sink, kOutOfMemory);
    return Failure(EFI_NOT_FOUND);
  }
  if (query.statistics) {
    PrintStatistics(sink, table, *statistics);
    return {};
  }

  table.print_entry_point(sink, table.entry_point);
  Say(sink, kRuleAfterEntryPoint);
  PrintQuery(sink, query);
  UINT16 handle = query.by_handle ? query.handle : table.view.FirstHandle();
  for (UINT64 index = 0; index < table.count && handle != kNoHandle; ++index) {
    auto found = table.view.Find(handle);
    if (!found.has_value()) break;
    handle = found->next_handle;
    const SmbiosStructure& structure = found->structure;
    if (query.type != kAnyStructureType && query.type != structure.Type()) continue;
    Say(sink, kStructureRule);
    Say(sink, kTypeAndHandle, structure.Type(), structure.Handle());
    Say(sink, kIndexAndLength, index, structure.Size());
    Say(sink, kStructureAddress, table.address + structure.TableOffset());
    sink.HexDump(0, 0, structure.Bytes());
    PrintSmbiosStructure(sink, structure, table.version, memory);
    Say(sink, u"\n");
    if (query.by_handle) break;
    if (sink.BreakPending()) return Failure(EFI_NOT_FOUND);
  }
  Say(sink, kStructureRule);
  return {};
}

}  // namespace

const CHAR16* DisplayLevelName(DisplayLevel level) {
  static constexpr const CHAR16* kNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL",
                                             u"SHOW_DETAIL", u"SHOW_ALL"};
  const auto index = static_cast<size_t>(level);
  return index < std::size(kNames) ? kNames[index] : u"";
}

void PrintSmbiosEntryPoint(TextSink& sink, ByteView entry_point) {
  const auto ep = LoadEntryPoint<smbios::EntryPoint32Layout>(entry_point);
  Say(sink, kEntryPointHeading);
  Say(sink, kAnchor, AnchorText(ep.Anchor, sizeof(ep.Anchor)));
  Say(sink, kEntryPointChecksum, ep.Checksum);
  Say(sink, kEntryPointLength, ep.Length);
  Say(sink, kVersion, ep.MajorVersion, ep.MinorVersion);
  Say(sink, kNumberOfStructures, ep.NumberOfStructures);
  Say(sink, kMaxStructureSize, ep.MaxStructureSize);
  Say(sink, kTableAddress, UINT64{ep.TableAddress});
  Say(sink, kTableLength, ep.TableLength);
  Say(sink, kEntryPointRevision, ep.Revision);
  Say(sink, kBcdRevision, ep.BcdRevision);
  Say(sink, kIntermediateAnchor, AnchorText(ep.IntermediateAnchor, sizeof(ep.IntermediateAnchor)));
  Say(sink, kIntermediateChecksum, ep.IntermediateChecksum);
  Say(sink, kFormattedArea);
  sink.HexDump(2, 0, ByteView(ep.FormattedArea, sizeof(ep.FormattedArea)));
  Say(sink, u"\n");
}

void PrintSmbios3EntryPoint(TextSink& sink, ByteView entry_point) {
  const auto ep = LoadEntryPoint<smbios::EntryPoint64Layout>(entry_point);
  Say(sink, kEntryPoint3Heading);
  Say(sink, kAnchor, AnchorText(ep.Anchor, sizeof(ep.Anchor)));
  Say(sink, kEntryPointChecksum, ep.Checksum);
  Say(sink, kEntryPointLength, ep.Length);
  Say(sink, kVersion, ep.MajorVersion, ep.MinorVersion);
  Say(sink, kDocRevision, ep.DocRevision);
  Say(sink, kTableMaxSize, ep.TableMaximumSize);
  Say(sink, kTableAddress, ep.TableAddress);
  Say(sink, kEntryPointRevision, ep.Revision);
  Say(sink, u"\n");
}

Result<> ShowSmbios2Table(TextSink& sink, PhysicalMemory& memory, ByteView entry_point,
                          const SmbiosQuery& query) {
  const auto ep = LoadEntryPoint<smbios::EntryPoint32Layout>(entry_point);
  if (std::memcmp(ep.Anchor, kAnchor2, sizeof(ep.Anchor)) != 0) {
    Say(sink, kTableDamaged);
    return Failure(EFI_NOT_FOUND);
  }
  const ByteView bytes = memory.View(ep.TableAddress, ep.TableLength);
  const Table table = {
      SmbiosTableView(bytes, bytes.size()), ep.TableAddress,       ep.NumberOfStructures,
      {ep.MajorVersion, ep.MinorVersion},   PrintSmbiosEntryPoint, entry_point};
  return RunPass(sink, memory, table, query);
}

Result<> ShowSmbios3Table(TextSink& sink, PhysicalMemory& memory, ByteView entry_point,
                          const SmbiosQuery& query) {
  const auto ep = LoadEntryPoint<smbios::EntryPoint64Layout>(entry_point);
  if (std::memcmp(ep.Anchor, kAnchor3, sizeof(ep.Anchor)) != 0) {
    Say(sink, kTableDamaged);
    return Failure(EFI_NOT_FOUND);
  }
  const ByteView bytes = memory.View(ep.TableAddress, ep.TableMaximumSize);
  const SmbiosTableExtent extent = TRY(MeasureSmbios3Table(bytes));
  const Table table = {SmbiosTableView(bytes, static_cast<size_t>(extent.length)),
                       ep.TableAddress,
                       extent.count,
                       {ep.MajorVersion, ep.MinorVersion},
                       PrintSmbios3EntryPoint,
                       entry_point};
  return RunPass(sink, memory, table, query);
}

}  // namespace decode
