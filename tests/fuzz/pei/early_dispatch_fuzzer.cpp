// A boot volume from the input, dispatched by the foundation to the end: files whose types and
// section streams come from the input, built into a valid volume and then damaged at the places
// the input names. Permanent memory is installed before dispatch, so the first module that runs
// moves the foundation. Images that load are never run. Any crash or hang is a fault.
//
// Input: one byte, the number of damage pairs d; then records {type, 16-bit length, data} of
// files; the last 3 d bytes are the pairs {16-bit offset, byte to XOR}.
#include "tests/host/pei/early_machine.h"
#include "tools/image/firmware_file.h"

namespace {

constexpr size_t kMostFiles = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t damage_pairs = data[0] % 16;
  if (size < 1 + 3 * damage_pairs) return 0;
  const ByteView files(data + 1, size - 1 - 3 * damage_pairs);
  const ByteView damage(data + size - 3 * damage_pairs, 3 * damage_pairs);

  std::vector<image::Bytes> built;
  for (size_t at = 0; at + 3 <= files.size() && built.size() < kMostFiles;) {
    const EFI_FV_FILETYPE type = files[at];
    const size_t length =
        std::min<size_t>(files[at + 1] | files[at + 2] << 8, files.size() - at - 3);
    const image::Bytes stream(files.data() + at + 3, files.data() + at + 3 + length);
    at += 3 + length;
    const EFI_GUID name = early_test::ModuleName(static_cast<uint32_t>(built.size()));
    built.push_back(image::FirmwareFile(name, type, stream));
  }
  image::Bytes volume;
  try {
    volume = early_test::VolumeOf(early_test::kBootVolume, early_test::kBootVolumeSize, built);
  } catch (const image::BuildError&) {
    return 0;  // what the image builder refuses never reaches a machine
  }
  for (size_t pair = 0; pair < damage_pairs; ++pair) {
    const size_t offset = (damage[3 * pair] | damage[3 * pair + 1] << 8) % volume.size();
    volume[offset] ^= damage[3 * pair + 2];
  }

  early_test::EarlyMachine machine;
  machine.ReplaceBootVolume(std::move(volume));
  machine.Start();
  const EFI_PEI_SERVICES** services = machine.Services();
  (*services)->InstallPeiMemory(services, early_test::kPermanentMemory,
                                early_test::kPermanentMemorySize);
  machine.Run();
  return 0;
}
