#include "platform/smbios/smbios_store.h"

#include <cstring>

#include "base/smbios/structure.h"
#include "uefi/smbios.h"

namespace smbios {
namespace {

constexpr size_t kHandleOffset = 2;
constexpr size_t kLongestString = 64;
constexpr size_t kEndOfTableSize = sizeof(StructureHeader) + 2;

void StoreHandle(Buffer& bytes, uint16_t handle) {
  std::memcpy(bytes.data() + kHandleOffset, &handle, sizeof(handle));
}

}  // namespace

Result<Store> Store::FromTables(const Tables& tables) {
  Store store(tables.major_version, tables.minor_version);
  const ByteView all = tables.structures.View();
  for (size_t at = 0; at < all.size();) {
    const size_t length = TRY(StructureLength(all.subspan(at)));
    const auto header = LoadFrom<StructureHeader>(all, at);
    // A structure whose handle repeats an earlier one, or is reserved, gets a free one rather
    // than costing the machine all of its tables.
    const ByteView structure = all.subspan(at, length);
    auto added = store.Add(nullptr, header.Handle, structure);
    if (!added && added.error() != EFI_OUT_OF_RESOURCES) {
      added = store.Add(nullptr, kAssignHandle, structure);
    }
    TRY(added);
    at += length;
  }
  return store;
}

Store::Record* Store::Find(uint16_t handle) {
  for (Record& record : records_) {
    if (record.handle == handle) return &record;
  }
  return nullptr;
}

uint16_t Store::FreeHandle() const {
  for (uint16_t candidate = 0; candidate < kFirstReservedHandle; ++candidate) {
    bool taken = false;
    for (const Record& record : records_) taken = taken || record.handle == candidate;
    if (!taken) return candidate;
  }
  return kAssignHandle;
}

Result<uint16_t> Store::Add(void* producer, uint16_t handle, ByteView bytes) {
  const size_t length = StructureLength(bytes).value_or(0);
  if (length == 0) return Failure(EFI_INVALID_PARAMETER);
  if (handle == kAssignHandle) {
    handle = FreeHandle();
    if (handle == kAssignHandle) return Failure(EFI_OUT_OF_RESOURCES);
  } else if (handle >= kFirstReservedHandle) {
    return Failure(EFI_INVALID_PARAMETER);
  } else if (Find(handle) != nullptr) {
    return Failure(EFI_ALREADY_STARTED);
  }
  Buffer copy = TRY(Buffer::CopyOf(bytes.first(length)));
  StoreHandle(copy, handle);
  // The end-of-table structure stays last.
  size_t position = records_.size();
  if (copy[0] != kTypeEndOfTable) {
    for (size_t i = 0; i < records_.size(); ++i) {
      if (records_[i].Type() == kTypeEndOfTable) {
        position = i;
        break;
      }
    }
  }
  TRY(records_.Insert(position, Record{handle, producer, static_cast<Buffer&&>(copy)}));
  return handle;
}

Result<> Store::UpdateString(uint16_t handle, size_t number, std::string_view text) {
  Record* record = Find(handle);
  if (record == nullptr || number == 0) return Failure(EFI_NOT_FOUND);
  if (text.size() > kLongestString) return Failure(EFI_UNSUPPORTED);
  // An empty text would end the structure's strings where it stands.
  if (text.empty()) return Failure(EFI_INVALID_PARAMETER);
  const ByteView old = record->bytes.View();
  // The strings lie between the formatted area and the final NUL, each ending with its own.
  size_t start = old[1];
  for (size_t index = 1;; ++index) {
    if (start + 1 >= old.size() || old[start] == 0) return Failure(EFI_NOT_FOUND);
    if (index == number) break;
    while (old[start] != 0) ++start;
    ++start;
  }
  size_t end = start;
  while (old[end] != 0) ++end;
  const size_t old_length = end - start;
  Buffer updated = TRY(Buffer::Allocate(old.size() - old_length + text.size()));
  std::memcpy(updated.data(), old.data(), start);
  std::memcpy(updated.data() + start, text.data(), text.size());
  std::memcpy(updated.data() + start + text.size(), old.data() + end, old.size() - end);
  record->bytes = static_cast<Buffer&&>(updated);
  return {};
}

Result<> Store::Remove(uint16_t handle) {
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].handle != handle) continue;
    records_.Erase(i);
    return {};
  }
  return Failure(EFI_INVALID_PARAMETER);
}

const Store::Record* Store::Next(uint16_t handle, std::optional<uint8_t> type) const {
  size_t from = 0;
  if (handle != kAssignHandle) {
    from = records_.size();
    for (size_t i = 0; i < records_.size(); ++i) {
      if (records_[i].handle == handle) from = i + 1;
    }
  }
  for (size_t i = from; i < records_.size(); ++i) {
    if (!type || records_[i].Type() == *type) return &records_[i];
  }
  return nullptr;
}

Result<Tables> Store::Build() const {
  size_t size = 0;
  size_t largest = 0;
  bool ended = false;
  uint16_t highest = 0;
  for (const Record& record : records_) {
    size += record.bytes.size();
    if (record.bytes.size() > largest) largest = record.bytes.size();
    ended = ended || record.Type() == kTypeEndOfTable;
    if (record.handle > highest) highest = record.handle;
  }
  if (!ended) size += kEndOfTableSize;
  Tables tables{};
  tables.structures = TRY(Buffer::Zeroed(size));
  size_t at = 0;
  for (const Record& record : records_) {
    std::memcpy(tables.structures.data() + at, record.bytes.data(), record.bytes.size());
    at += record.bytes.size();
  }
  if (!ended) {
    const StructureHeader end{kTypeEndOfTable, sizeof(StructureHeader),
                              static_cast<uint16_t>(highest + 1)};
    std::memcpy(tables.structures.data() + at, &end, sizeof(end));
    if (largest < kEndOfTableSize) largest = kEndOfTableSize;
  }
  tables.structure_count = static_cast<uint16_t>(records_.size() + (ended ? 0 : 1));
  tables.largest_structure = static_cast<uint16_t>(largest > 0xFFFF ? 0xFFFF : largest);
  tables.major_version = major_version_;
  tables.minor_version = minor_version_;
  return tables;
}

}  // namespace smbios
