#include "tests/host/pei/early_machine.h"

#include <cstring>
#include <new>

#include "base/hardware.h"
#include "tools/image/firmware_file.h"
#include "tools/image/volume.h"
#include "uefi/pe_image.h"

namespace early_test {
namespace {

EarlyMachine* g_current = nullptr;

// Every fake module's image: a TE header that the foundation's image checks accept.
struct FakeImage {
  EFI_TE_IMAGE_HEADER header;
  uint8_t body[24];
};

EFI_STATUS EFIAPI FakeLoadFile(const EFI_PEI_LOAD_FILE_PPI*, EFI_PEI_FILE_HANDLE file,
                               EFI_PHYSICAL_ADDRESS* address, UINT64* size,
                               EFI_PHYSICAL_ADDRESS* entry, UINT32* authentication) {
  *authentication = 0;
  return CurrentMachine().LoadFake(file, address, size, entry);
}

EFI_STATUS EFIAPI FakeEntry(EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
  return CurrentMachine().RunFake(file, services);
}

EFI_STATUS EFIAPI FakeDxeLoader(const EFI_DXE_IPL_PPI*, EFI_PEI_SERVICES**, EFI_PEI_HOB_POINTERS) {
  throw HandedOff{};
}

constinit EFI_PEI_LOAD_FILE_PPI g_loader = {FakeLoadFile};
constinit EFI_DXE_IPL_PPI g_dxe_loader = {FakeDxeLoader};

image::Bytes Concatenate(std::initializer_list<image::Bytes> parts, size_t alignment = 1) {
  image::Bytes all;
  for (const image::Bytes& part : parts) {
    all.resize(AlignUp(all.size(), alignment), 0);
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

constexpr EFI_GUID kVolumeName = {0x5A5A0001, 0, 0, {}};

}  // namespace

EarlyMachine& CurrentMachine() { return *g_current; }

EFI_GUID ModuleName(uint32_t n) { return {0x2000 + n, 0, 0, {}}; }
EFI_GUID PpiName(uint32_t n) { return {0x3000 + n, 0, 0, {}}; }

image::Bytes Push(const EFI_GUID& guid) {
  image::Bytes bytes{EFI_DEP_PUSH};
  image::Append(bytes, guid);
  return bytes;
}
image::Bytes Op(uint8_t opcode) { return {opcode}; }
image::Bytes Depex(std::initializer_list<image::Bytes> parts) {
  image::Bytes bytes = Concatenate(parts);
  bytes.push_back(EFI_DEP_END);
  return bytes;
}

image::Bytes SectionOf(EFI_SECTION_TYPE type, ByteView data) { return image::Section(type, data); }

image::Bytes FileOf(const EFI_GUID& name, EFI_FV_FILETYPE type,
                    std::initializer_list<image::Bytes> sections) {
  return image::FirmwareFile(name, type, Concatenate(sections, 4));
}

image::Bytes VolumeOf(uint64_t base, uint64_t size, const std::vector<image::Bytes>& files) {
  std::vector<image::VolumeInput> inputs;
  inputs.reserve(files.size());
  for (const image::Bytes& file : files) inputs.push_back({"file", file});
  return image::BuildVolume({"volume", base, size, true, kVolumeName, false}, inputs);
}

EarlyMachine::EarlyMachine() {
  machine_->AddRam(kIdtPage, 0x1000);
  machine_->AddRam(kTemporaryRam, kTemporaryRamSize);
  machine_->AddRam(kBootVolume, kBootVolumeSize);
  machine_->AddRam(kFakeImage, 0x1000);
  machine_->AddRam(kSpareRam, kSpareRamSize);
  machine_->AddRam(kPermanentMemory, kPermanentMemorySize);
  machine_->idtr = {0xFF, kIdt};
  FakeImage fake{};
  fake.header.Signature = EFI_TE_IMAGE_HEADER_SIGNATURE;
  fake.header.Machine = IMAGE_FILE_MACHINE_AMD64;
  fake.header.Subsystem = IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  fake.header.StrippedSize = 48;
  fake.header.AddressOfEntryPoint = 56;
  fake.header.ImageBase = kFakeImage - 8;
  fake.header.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC] = {0x1000, 0};
  std::memcpy(hw::PhysicalPointer(kFakeImage), &fake, sizeof(fake));
  g_current = this;
}

EarlyMachine::~EarlyMachine() { g_current = nullptr; }

void EarlyMachine::AddModule(uint32_t n, Behaviour behaviour, image::Bytes depex) {
  behaviours_[n] = std::move(behaviour);
  const std::string name = "Module" + std::to_string(n);
  image::Bytes ui;
  for (char c : name) image::Append(ui, static_cast<CHAR16>(c));
  image::Append(ui, CHAR16{0});
  const image::Bytes user_interface = SectionOf(EFI_SECTION_USER_INTERFACE, ui);
  if (depex.empty()) {
    files_.push_back(FileOf(ModuleName(n), EFI_FV_FILETYPE_PEIM, {user_interface}));
  } else {
    files_.push_back(FileOf(ModuleName(n), EFI_FV_FILETYPE_PEIM,
                            {SectionOf(EFI_SECTION_PEI_DEPEX, depex), user_interface}));
  }
}

foundation::Foundation& EarlyMachine::Start() {
  static_assert(sizeof(foundation::Foundation) < kTemporaryRam + kTemporaryRamSize - kStateAddress);
  image::Bytes volume =
      replaced_volume_ ? *replaced_volume_ : VolumeOf(kBootVolume, kBootVolumeSize, files_);
  if (volume.size() > kBootVolumeSize) volume.resize(kBootVolumeSize);
  std::memcpy(hw::PhysicalPointer(kBootVolume), volume.data(), volume.size());
  sec_ppis_.push_back(
      {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&EFI_PEI_LOAD_FILE_PPI_GUID), &g_loader});
  if (dxe_loader_) {
    sec_ppis_.push_back(
        {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID*>(&EFI_DXE_IPL_PPI_GUID), &g_dxe_loader});
  }
  sec_ppis_.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  const EFI_SEC_PEI_HAND_OFF hand_off{
      .DataSize = sizeof(EFI_SEC_PEI_HAND_OFF),
      .BootFirmwareVolumeBase = hw::PhysicalPointer(kBootVolume),
      .BootFirmwareVolumeSize = volume.size(),
      .TemporaryRamBase = hw::PhysicalPointer(kTemporaryRam),
      .TemporaryRamSize = kTemporaryRamSize,
      .PeiTemporaryRamBase = hw::PhysicalPointer(kTemporaryRam),
      .PeiTemporaryRamSize = kHeapSize,
      .StackBase = hw::PhysicalPointer(kTemporaryRam + kHeapSize),
      .StackSize = kStackSize,
  };
  foundation_ = new (hw::PhysicalPointer(kStateAddress)) foundation::Foundation;
  // No image holds the host's code: the foundation never finds a copy of itself.
  foundation_->Initialize(*this, hand_off, sec_ppis_.data(), 0);
  return *foundation_;
}

void EarlyMachine::Run() {
  try {
    foundation_->Run();
  } catch (const HandedOff&) {
    handed_over_ = true;
  } catch (const early_test::Stopped&) {
    stopped_ = true;
  }
}

const EFI_PEI_SERVICES** EarlyMachine::Services() const { return State().Services(); }

bool EarlyMachine::Logged(std::string_view text) const {
  for (const std::string& line : log_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void EarlyMachine::LoadIdt(uint64_t base, uint16_t limit) {
  machine_->idtr = {limit, static_cast<uintptr_t>(base)};
}

void EarlyMachine::RunOnStack(void (*continuation)(void*), void* context, uint64_t stack_top) {
  moved_stack_ = stack_top;
  foundation_ = static_cast<foundation::Foundation*>(context);
  continuation(context);
  throw early_test::Stopped{};
}

EFI_STATUS EarlyMachine::StartModule(EFI_PHYSICAL_ADDRESS entry, EFI_PEI_FILE_HANDLE file,
                                     const EFI_PEI_SERVICES** services) {
  // A firmware image that the foundation loaded is not for this processor to run.
  if (entry != reinterpret_cast<uintptr_t>(&FakeEntry)) {
    image_starts_.push_back(entry);
    return EFI_SUCCESS;
  }
  return FakeEntry(file, services);
}

void EarlyMachine::Stop() { throw early_test::Stopped{}; }

EFI_STATUS EarlyMachine::LoadFake(EFI_PEI_FILE_HANDLE file, EFI_PHYSICAL_ADDRESS* address,
                                  UINT64* size, EFI_PHYSICAL_ADDRESS* entry) {
  EFI_GUID name;
  std::memcpy(&name, file, sizeof(name));
  if (!behaviours_.contains(name.Data1 - 0x2000) || ModuleName(name.Data1 - 0x2000) != name) {
    return EFI_NOT_FOUND;
  }
  *address = kFakeImage;
  *size = sizeof(FakeImage);
  *entry = reinterpret_cast<uintptr_t>(&FakeEntry);
  return EFI_SUCCESS;
}

EFI_STATUS EarlyMachine::RunFake(EFI_PEI_FILE_HANDLE file, const EFI_PEI_SERVICES** services) {
  EFI_GUID name;
  std::memcpy(&name, file, sizeof(name));
  const uint32_t n = name.Data1 - 0x2000;
  ran_.push_back(n);
  return behaviours_.at(n)(file, services);
}

}  // namespace early_test
