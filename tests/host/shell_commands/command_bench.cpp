// For make bench, not a test: how the file commands scale on the host machine.
//   cp of a 32 MB file between two volumes, against reading and writing the same 4 KiB blocks
//   through the file protocol directly (the copy adds the shell's paths and checks);
//   ls of a directory of n entries against one of 10 n entries.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/host/shell_machine/shell_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBigFile = size_t{32} * 1024 * 1024;
constexpr size_t kBlock = 4096;
constexpr int kVolumeKiB = 48 * 1024;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void AddBigFile(ShellMachine& machine) {
  machine.AddVolume(16, kVolumeKiB);
  machine.AddVolume(16, kVolumeKiB);
  std::vector<uint8_t> bytes(kBigFile);
  for (size_t at = 0; at < bytes.size(); ++at)
    bytes[at] = static_cast<uint8_t>(at * 31 + at / 4093);
  machine.Volume(0).Put(u"\\big.bin", bytes);
}

double CopySeconds() {
  ShellMachine machine;
  AddBigFile(machine);
  machine.Console().Type("cp -q fs0:\\big.bin fs1:\\big.bin > nul\nexit\n");
  const auto start = Clock::now();
  machine.RunShell(u"Shell.efi -noversion -nostartup");
  return Since(start);
}

EFI_FILE_PROTOCOL* Open(EFI_FILE_PROTOCOL* root, const char16_t* name, UINT64 mode) {
  EFI_FILE_PROTOCOL* file = nullptr;
  root->Open(root, &file, const_cast<CHAR16*>(name), mode, 0);
  return file;
}

double DirectSeconds() {
  ShellMachine machine;
  AddBigFile(machine);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* from_volume = machine.Volume(0).Protocol();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* to_volume = machine.Volume(1).Protocol();
  const auto start = Clock::now();
  EFI_FILE_PROTOCOL* from_root = nullptr;
  EFI_FILE_PROTOCOL* to_root = nullptr;
  from_volume->OpenVolume(from_volume, &from_root);
  to_volume->OpenVolume(to_volume, &to_root);
  EFI_FILE_PROTOCOL* from = Open(from_root, u"\\big.bin", EFI_FILE_MODE_READ);
  EFI_FILE_PROTOCOL* to =
      Open(to_root, u"\\big.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE);
  std::vector<uint8_t> block(kBlock);
  for (;;) {
    UINTN size = block.size();
    from->Read(from, &size, block.data());
    UINTN written = size;
    if (size > 0) to->Write(to, &written, block.data());
    if (size < block.size()) break;
  }
  to->Close(to);
  from->Close(from);
  to_root->Close(to_root);
  from_root->Close(from_root);
  return Since(start);
}

double ListSeconds(size_t entries) {
  ShellMachine machine;
  FatVolume& volume = machine.AddVolume(16, 16 * 1024);
  volume.MakeDirectory(u"\\many");
  for (size_t at = 0; at < entries; ++at) {
    const std::string name = "f" + std::to_string(at) + ".txt";
    volume.PutText(u"\\many\\" + std::u16string(name.begin(), name.end()), "x");
  }
  machine.Console().Type("ls fs0:\\many > nul\nexit\n");
  const auto start = Clock::now();
  machine.RunShell(u"Shell.efi -noversion -nostartup");
  return Since(start);
}

}  // namespace

int main() {
  const double copy = CopySeconds();
  const double direct = DirectSeconds();
  std::printf("cp of a 32 MB file vs reading and writing its blocks directly: %.2f times as long\n",
              copy / direct);
  constexpr size_t kEntries = 100;
  ListSeconds(kEntries / 10);  // the first session pays for what every later one finds ready
  const double few = ListSeconds(kEntries);
  const double many = ListSeconds(kEntries * 10);
  std::printf("ls of %zu entries vs %zu entries: %.2f times as long\n", kEntries * 10, kEntries,
              many / few);
  return 0;
}
