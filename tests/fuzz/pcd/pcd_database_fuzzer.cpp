// Every lookup of the token services over a working database from outside, and the SKU walk
// over the same bytes taken as an image.
#include <cstring>
#include <vector>

#include "base/allocator.h"
#include "pcd/lib/token_database.h"

namespace {

// Answers every variable with the fuzzer's bytes, so variable-backed reads copy something.
class Variables final : public VariableReader {
 public:
  explicit Variables(ByteView data) : data_(data) {}
  EFI_STATUS GetVariable(const CHAR16*, const EFI_GUID&, UINT32*, UINTN* size,
                         void* data) override {
    // A null or short buffer gets the needed size and no data, so a caller can ask first and read
    // on a second call.
    if (data == nullptr || *size < data_.size()) {
      *size = data_.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!data_.empty()) std::memcpy(data, data_.data(), data_.size());
    *size = data_.size();
    return EFI_SUCCESS;
  }

 private:
  ByteView data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Opened over a copy because the calls below store into the database, while the fuzzer's input
  // is const and is read again at the end.
  std::vector<uint8_t> working(data, data + size);
  auto database = TokenDatabase::Open(working);
  if (!database.has_value()) return 0;
  Variables variables(ByteView(data, size > 64 ? 64 : size));
  const UINTN count = database->TokenCount();
  // Runs from 0 to one past the count: a count of 3 tries 0 to 4. The count comes from the input,
  // so 512 bounds the work.
  for (UINTN number = 0; number <= count + 1 && number < 512; ++number) {
    LocateValue(*database, number, 1, 0, &variables);
    LocateValue(*database, number, 8, 0, &variables);
    LocateValue(*database, number, 0, 0, &variables);
    UINTN pointer_size = number;
    database->SetPointerSize(number, pointer_size);
    UINT64 value = number;
    (void)StoreValue(*database, number, &value, 8, false);
    // A built name is an allocation the caller owns; without the release each iteration would
    // leak.
    if (auto name = database->BuildName(number, number % 2 == 0); name.has_value()) {
      CurrentAllocator().Release(*name);
    }
  }
  for (UINTN index = 0; index < database->SpaceTokenCount() && index < 64; ++index) {
    const TokenSpaceMapEntry entry = *database->SpaceEntry(index);
    const EFI_GUID* guid = database->GuidAt(entry.GuidIndex);
    if (guid == nullptr) continue;
    const EFI_GUID space = *guid;
    database->LookupSpaceToken(space, entry.SpaceNumber);
    UINTN number = 0;
    // The call advances number itself, so the body is empty; the step limit ends the walk even if
    // the input's tables make it circle.
    for (int step = 0; step < 64 && database->NextSpaceToken(space, number); ++step) {
    }
  }
  const EFI_GUID* space = nullptr;
  for (int step = 0; step < 64 && database->NextTokenSpace(space); ++step) {
  }
  // The image is the input as it arrived, not the working copy, which the stores above may have
  // changed.
  ApplySkuDeltas(ByteView(data, size), size, *database);
  return 0;
}
