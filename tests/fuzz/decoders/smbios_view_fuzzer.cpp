// The fuzzer's bytes are an SMBIOS structure table at 0x1000, shown by both passes of smbiosview
// with every structure decoded. Memory at 0x1000 is the table itself, so event logs that point
// into it are read too; everything else is unmapped.
#include <cstring>

#include "shell/diagnostics/decode/smbios_view.h"
#include "tests/fuzz/decoders/formatting_sink.h"
#include "uefi/smbios.h"

namespace {

constexpr uint64_t kTableAddress = 0x1000;

class TableMemory final : public decode::PhysicalMemory {
 public:
  explicit TableMemory(ByteView bytes) : bytes_(bytes) {}
  ByteView View(uint64_t address, uint64_t size) override {
    if (address < kTableAddress || address - kTableAddress >= bytes_.size()) return {};
    const ByteView rest = bytes_.subspan(address - kTableAddress);
    return rest.first(size < rest.size() ? size : rest.size());
  }

 private:
  ByteView bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView table(data, size);
  TableMemory memory(table);
  FormattingSink sink;

  smbios::EntryPoint32Layout ep32{};
  std::memcpy(ep32.Anchor, "_SM_", 4);
  ep32.MajorVersion = 2;
  ep32.MinorVersion = size > 0 ? data[0] % 9 : 8;
  ep32.TableLength = static_cast<uint16_t>(size);
  ep32.TableAddress = kTableAddress;
  ep32.NumberOfStructures = static_cast<uint16_t>(size / 4);
  (void)decode::ShowSmbios2Table(sink, memory, BytesOf(ep32), {});

  smbios::EntryPoint64Layout ep64{};
  std::memcpy(ep64.Anchor, "_SM3_", 5);
  ep64.MajorVersion = 3;
  ep64.MinorVersion = 2;
  ep64.TableMaximumSize = static_cast<uint32_t>(size);
  ep64.TableAddress = kTableAddress;
  decode::SmbiosQuery statistics;
  statistics.statistics = true;
  (void)decode::ShowSmbios3Table(sink, memory, BytesOf(ep64), statistics);
  (void)decode::ShowSmbios3Table(sink, memory, BytesOf(ep64), {});
  return 0;
}
