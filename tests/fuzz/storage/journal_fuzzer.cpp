// The journal on arbitrary working-space bytes: the group and record walk, the check of PEI, and
// the fault-tolerant write's start-up recovery on a flash that refuses to set a bit.
#include "storage/lib/flash_block_device.h"
#include "storage/lib/journal_format.h"
#include "storage/lib/safe_writer.h"
#include "tests/fuzz/storage/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::UseTestAllocator();
  fuzz::Bytes workspace(nv::kJournalSize, 0xFF);
  std::memcpy(workspace.data(), data, std::min(size, workspace.size()));
  const auto position = nv::CurrentGroup(workspace);
  (void)nv::CurrentRecord(workspace, position.header_offset);
  fuzz::Bytes spare(nv::kSpareSize, 0xFF);
  if (size > nv::kJournalSize) {
    std::memcpy(spare.data(), data + nv::kJournalSize,
                std::min(size - nv::kJournalSize, spare.size()));
  }
  (void)nv::FindInterruptedWrite(workspace, spare);

  fuzz::Bytes volume = fuzz::FormattedVolume();
  std::memcpy(volume.data() + nv::kJournalOffset, workspace.data(), workspace.size());
  std::memcpy(volume.data() + nv::kSpareOffset, spare.data(), spare.size());
  fuzz::ClearOnlyFlash flash(std::move(volume));
  auto device = nv::FlashBlockDevice::Start(flash);
  if (!device) return 0;
  FlashBlocks* devices[] = {device->get()};
  auto writer = nv::SafeWriter::Start(devices);
  if (!writer) return 0;
  const uint8_t block[16] = {1, 2, 3};
  (void)(*writer)->Write(0x10, 0, block, nullptr, **device);
  return 0;
}
