// A machine for the PEI foundation on the host: simulated RAM with an IDT, temporary RAM,
// a boot volume and permanent memory at fixed addresses, and surroundings that run the
// foundation on the host's stack. Modules are host functions: a load-file PPI of the test loads
// every file it knows into a small TE image whose entry is a host function that runs the
// module's behaviour. The DXE loader and Stop end a run by throwing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pei/foundation/foundation.h"
#include "tests/host/sim/machine.h"
#include "tools/image/tool.h"

namespace early_test {

inline constexpr uint64_t kIdtPage = 0x7000;
inline constexpr uint64_t kIdt = kIdtPage + 0x10;
inline constexpr uint64_t kTemporaryRam = 0x100000;
inline constexpr uint64_t kHeapSize = 0x30000;
inline constexpr uint64_t kStackSize = 0x10000;
inline constexpr uint64_t kTemporaryRamSize = kHeapSize + kStackSize;
inline constexpr uint64_t kBootVolume = 0x200000;
inline constexpr uint64_t kBootVolumeSize = 0x40000;
// Where the test loader puts the TE header it hands out as each module's image.
inline constexpr uint64_t kFakeImage = 0x300000;
// RAM for further volumes that tests publish.
inline constexpr uint64_t kSpareRam = 0x400000;
inline constexpr uint64_t kSpareRamSize = 0x40000;
inline constexpr uint64_t kPermanentMemory = 0x1000000;
inline constexpr uint64_t kPermanentMemorySize = 0x400000;
// The foundation's state lies at the top of the stack, as it does on the stack of the machine.
inline constexpr uint64_t kStateAddress = kTemporaryRam + kTemporaryRamSize - 0x1000;

struct HandedOff {};
struct Stopped {};

using Behaviour = std::function<EFI_STATUS(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**)>;

// Module n: name {0x2000 + n, ...}; PPI n: {0x3000 + n, ...}.
EFI_GUID ModuleName(uint32_t n);
EFI_GUID PpiName(uint32_t n);

// Dependency expressions in their bytes.
image::Bytes Push(const EFI_GUID& guid);
image::Bytes Op(uint8_t opcode);
image::Bytes Depex(std::initializer_list<image::Bytes> parts);  // ends with END

// A firmware file from sections.
image::Bytes FileOf(const EFI_GUID& name, EFI_FV_FILETYPE type,
                    std::initializer_list<image::Bytes> sections);
image::Bytes SectionOf(EFI_SECTION_TYPE type, ByteView data);
// A volume for `base` of the files (FFS2, erase polarity 1, 4 KB blocks).
image::Bytes VolumeOf(uint64_t base, uint64_t size, const std::vector<image::Bytes>& files);

class EarlyMachine final : public foundation::Surroundings {
 public:
  EarlyMachine();
  ~EarlyMachine();
  EarlyMachine(const EarlyMachine&) = delete;
  EarlyMachine& operator=(const EarlyMachine&) = delete;

  // A module of the boot volume, run by the test loader.
  void AddModule(uint32_t n, Behaviour behaviour, image::Bytes depex = {});
  // What module n does when it lies in another volume.
  void AddBehaviour(uint32_t n, Behaviour behaviour) { behaviours_[n] = std::move(behaviour); }
  // Any other file of the boot volume, in volume order with the modules.
  void AddFile(image::Bytes file) { files_.push_back(std::move(file)); }
  // PPIs the security phase passes, before the test's own two.
  void AddSecPpi(const EFI_PEI_PPI_DESCRIPTOR& descriptor) { sec_ppis_.push_back(descriptor); }
  void WithoutDxeLoader() { dxe_loader_ = false; }
  // Boots from these bytes instead of a volume of the added files.
  void ReplaceBootVolume(image::Bytes volume) { replaced_volume_ = std::move(volume); }

  // Builds the boot volume and starts the foundation on it.
  foundation::Foundation& Start();
  // Dispatches to the end: the DXE loader's call or a stop.
  void Run();

  // The live state: the one whose services pointer lies below the IDT.
  foundation::Foundation& State() const { return *foundation::Foundation::Current(); }
  const EFI_PEI_SERVICES** Services() const;
  bool HandedOver() const { return handed_over_; }
  bool Stopped() const { return stopped_; }
  // Module numbers in the order their behaviours ran.
  const std::vector<uint32_t>& Ran() const { return ran_; }
  // Entry points of the firmware images the foundation loaded and would have started.
  const std::vector<EFI_PHYSICAL_ADDRESS>& ImageStarts() const { return image_starts_; }
  const std::vector<std::string>& Log() const { return log_; }
  bool Logged(std::string_view text) const;
  // The foundation's stack pointer after the move, when there was one.
  uint64_t MovedStack() const { return moved_stack_; }
  sim::Machine& Sim() { return *machine_; }

  // Surroundings.
  void LoadIdt(uint64_t base, uint16_t limit) override;
  [[noreturn]] void RunOnStack(void (*continuation)(void*), void* context,
                               uint64_t stack_top) override;
  EFI_STATUS StartModule(EFI_PHYSICAL_ADDRESS entry, EFI_PEI_FILE_HANDLE file,
                         const EFI_PEI_SERVICES** services) override;
  [[noreturn]] void Stop() override;
  void Log(std::string_view line) override { log_.emplace_back(line); }

  // The test loader's side.
  EFI_STATUS LoadFake(EFI_PEI_FILE_HANDLE file, EFI_PHYSICAL_ADDRESS* address, UINT64* size,
                      EFI_PHYSICAL_ADDRESS* entry);
  EFI_STATUS RunFake(EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services);

 private:
  sim::ScopedMachine machine_;
  std::vector<image::Bytes> files_;
  std::optional<image::Bytes> replaced_volume_;
  std::map<uint32_t, Behaviour> behaviours_;
  std::vector<EFI_PEI_PPI_DESCRIPTOR> sec_ppis_;
  bool dxe_loader_ = true;
  foundation::Foundation* foundation_ = nullptr;
  bool handed_over_ = false;
  bool stopped_ = false;
  std::vector<uint32_t> ran_;
  std::vector<EFI_PHYSICAL_ADDRESS> image_starts_;
  std::vector<std::string> log_;
  uint64_t moved_stack_ = 0;
};

// The machine whose fake modules are running (one at a time).
EarlyMachine& CurrentMachine();

}  // namespace early_test
