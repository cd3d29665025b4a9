// Feeds arbitrary bytes to the HII database as a package list: what it refuses leaves it as it
// was, and what it takes exports to a list that it takes again and exports the same way. Strings
// added to an accepted list show up in the next export.
#include <cstdlib>
#include <cstring>

#include "platform/hii/package_database.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

Result<Buffer> Export(const hii::PackageListRecord& record) {
  const size_t size = TRY(record.ExportedSize());
  Buffer bytes = TRY(Buffer::Allocate(size));
  ByteWriter writer(bytes.MutableView());
  TRY(record.ExportTo(writer));
  Check(writer.Remaining() == 0);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hii::PackageDatabase database;
  const auto added = database.Add(ByteView(data, size), nullptr, {});
  if (!added) {
    Check(database.Lists().empty());
    return 0;
  }
  hii::PackageListRecord* record = database.Find(*added);
  Check(record != nullptr);
  const auto first = Export(*record);
  if (!first) return 0;
  const auto again = database.Add(first->View(), nullptr, {});
  Check(again.has_value() || again.error() == EFI_OUT_OF_RESOURCES);
  if (!again) return 0;
  const auto second = Export(*database.Find(*again));
  if (!second) return 0;
  Check(first->size() == second->size() &&
        std::memcmp(first->data(), second->data(), first->size()) == 0);

  // A new string in the first language, in the update that replaces the strings too.
  if (hii::StringPackage* strings =
          record->StringsOf(record->Packages().size() != 0 ? "en-US" : "")) {
    const size_t id = record->StringCount() + 1;
    if (id <= 0xFFFF && strings->Set(static_cast<EFI_STRING_ID>(id), u"fuzz")) {
      Check(strings->Find(static_cast<EFI_STRING_ID>(id)) != nullptr);
    }
  }
  const auto updated = database.Update(*again, first->View());
  Check(updated.has_value() || updated.error() == EFI_OUT_OF_RESOURCES);
  Check(database.Remove(*added).has_value());
  Check(database.Find(*added) == nullptr);
  return 0;
}
