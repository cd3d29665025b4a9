// Reading and building HOB lists. The reader walks a list held in a byte view and checks every
// HOB's length against the view before it hands the HOB out, so a damaged list ends the walk
// with EFI_VOLUME_CORRUPTED instead of a read past its end. The builder appends HOBs to a list
// in a buffer it is given, keeping the hand-off table's end pointers in step.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "uefi/pi/hob.h"

// One HOB of a list: its type, where it starts in the list, and all of its bytes.
struct HobView {
  UINT16 type;
  size_t offset;
  ByteView bytes;  // header included

  // The HOB as its record type; EFI_VOLUME_CORRUPTED when it is shorter than the record.
  template <typename T>
  Result<T> As() const {
    return ByteReader(bytes).Read<T>();
  }
};

class HobReader {
 public:
  explicit HobReader(ByteView list) : list_(list) {}

  // The next HOB, or nothing after the end HOB (which is not handed out). A HOB shorter than its
  // header or longer than what is left of the list, and a list without an end HOB, are damage.
  Result<std::optional<HobView>> Next();

 private:
  ByteView list_;
  size_t offset_ = 0;
  bool ended_ = false;
};

// The data of a GUID HOB (what follows its name), as a view into the list.
struct GuidHobData {
  size_t offset;  // of the data in the list
  ByteView data;
};

// The data of the first GUID HOB with this name after skipping `skip` of them; nothing when there
// are no more.
Result<std::optional<GuidHobData>> FindGuidHob(ByteView list, const EFI_GUID& name,
                                               size_t skip = 0);

// The list that starts with the hand-off table at `list`, up to and including its end HOB, as
// the table's EfiEndOfHobList gives it (DXE and SMM find the list only by its start).
// EFI_NOT_FOUND for a null pointer, and when the first HOB is not a hand-off table or its end
// lies before it.
Result<ByteView> HobListAt(const void* list);

// The same data as a writable view into a list the caller may change.
inline MutableByteView WritableData(MutableByteView list, const GuidHobData& hob) {
  return list.subspan(hob.offset, hob.data.size());
}

// Appends HOBs to a list. The list always ends with an end HOB; when it starts with a hand-off
// table, that table's EfiEndOfHobList and EfiFreeMemoryBottom follow every append.
class HobListBuilder {
 public:
  // A new list in `memory`: a hand-off table describing `memory` itself, then the end HOB.
  static Result<HobListBuilder> Start(MutableByteView memory, EFI_BOOT_MODE boot_mode);
  // Continues the list that `memory` already holds.
  static Result<HobListBuilder> Continue(MutableByteView memory);

  // A new HOB of `length` bytes (rounded up to 8) with its header filled in and the rest zero;
  // EFI_OUT_OF_RESOURCES when it does not fit, and the list is left as it was.
  Result<MutableByteView> Append(UINT16 type, size_t length);
  // A new GUID HOB; returns its data area of `data_size` bytes.
  Result<MutableByteView> AppendGuid(const EFI_GUID& name, size_t data_size);

  // The list up to and including its end HOB.
  ByteView List() const { return memory_.first(end_ + sizeof(EFI_HOB_GENERIC_HEADER)); }
  MutableByteView MutableList() { return memory_.first(end_ + sizeof(EFI_HOB_GENERIC_HEADER)); }

 private:
  HobListBuilder(MutableByteView memory, size_t end) : memory_(memory), end_(end) {}
  void WriteEnd();

  MutableByteView memory_;
  size_t end_;  // offset of the end HOB
};
