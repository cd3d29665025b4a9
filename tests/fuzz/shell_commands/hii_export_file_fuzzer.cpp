// The reader of drvcfg's HII export file over any bytes: it refuses or hands out lists and device
// paths that lie inside the file, lists that follow one another and cover it exactly.
#include <cstdlib>

#include "base/device_path/reader.h"
#include "shell/commands/driver1/hii_export_file.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Inside(ByteView part, ByteView whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView file(data, size);
  auto lists = ReadHiiExportFile(file);
  if (!lists) return 0;
  size_t covered = 0;
  for (const HiiPackageListInFile& list : *lists) {
    Require(Inside(list.list, file));
    Require(list.list.data() == file.data() + covered);
    covered += list.list.size();
    Require(Inside(list.device_path, list.list));
    if (!list.device_path.empty()) Require(DevicePathView::Parse(list.device_path).has_value());
  }
  Require(covered == file.size());
  return 0;
}
