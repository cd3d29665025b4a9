// The host machine of the shell's tests.
#include "tests/host/shell_machine/shell_machine.h"

#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/services.h"
#include "platform/device_path_text/device_path_text_protocols.h"
#include "shell/app/shell.h"
#include "tests/host/shell/ascii_collation.h"
#include "tests/host/support/test_allocator.h"
#include "uefi/pe_image.h"
#include "uefi/unicode_collation.h"

namespace {

// Assembles a machine inside the test process from the DXE core, a console double, FAT volumes and
// simple variable, clock and collation services, then runs the shell's entry point on it. The
// services are plain C functions without a context argument, so they reach their state through
// file-wide globals that the constructor sets; two machines must not be alive at once. Devices are
// added as protocols on handles, and a session finds them through the boot services. The pool
// services are wrapped to count blocks and to make one chosen allocation fail.
constexpr UINT64 kMiB = 1 << 20;
constexpr dxe::Resource kResources[] = {
    {kMiB, 64 * kMiB, dxe::ResourceKind::kSystemMemory, EFI_MEMORY_WB},
};
// Memory runs from 1 MiB to 65 MiB, so this takes its last MiB; the constructor hands the first 64
// KiB of it to InitializeTables.
constexpr dxe::EarlyAllocation kEarly[] = {{64 * kMiB, kMiB, EfiBootServicesCode}};
// The second value counts pages: 0x40 pages of 4 KiB are 256 KiB.
constexpr EFI_MEMORY_TYPE_INFORMATION kBins[] = {{EfiRuntimeServicesData, 0x40},
                                                 {kMemoryTypeInformationEnd, 0}};

// The machine whose services the C entry points below reach.
ShellMachine* g_machine = nullptr;
FakeVariableStore* g_variables = nullptr;

// Keeps the core's own pool functions, which the two wrappers below call, next to the counts. A
// failure goes through two stages: FailPoolAllocation sets pending, and RunShellWithOptions moves
// it to fail_at when the session starts.
struct PoolCounter {
  decltype(EFI_BOOT_SERVICES::AllocatePool) allocate = nullptr;
  decltype(EFI_BOOT_SERVICES::FreePool) free = nullptr;
  size_t live = 0;
  size_t allocations = 0;
  std::optional<size_t> fail_at;  // the allocation, counted from the arming, that fails
  std::optional<size_t> pending;  // armed when the next session starts
  size_t since_armed = 0;
} g_pool;

EFI_STATUS EFIAPI CountingAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  ++g_pool.allocations;
  // The count advances only while a failure is armed. The old value is compared, so index 0 fails
  // the first allocation and index 2 the third; later ones no longer match and succeed, which
  // shows how the shell recovers from a single failure.
  if (g_pool.fail_at && g_pool.since_armed++ == *g_pool.fail_at) {
    if (std::getenv("ZERA_TRACE_POOL_FAILURE") != nullptr) __sanitizer_print_stack_trace();
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS status = g_pool.allocate(type, size, buffer);
  // Only blocks really handed out count as live, whereas allocations above counts failed attempts
  // too.
  if (!EFI_ERROR(status)) ++g_pool.live;
  return status;
}

EFI_STATUS EFIAPI CountingFreePool(void* buffer) {
  const EFI_STATUS status = g_pool.free(buffer);
  // A refused free leaves the count alone, so live stays the number of blocks allocated and not
  // yet given back.
  if (!EFI_ERROR(status)) --g_pool.live;
  return status;
}

// --- Variables --------------------------------------------------------------------------------

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* vendor, UINT32* attributes, UINTN* size,
                              void* data) {
  if (name == nullptr || vendor == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& variable : g_variables->All()) {
    if (variable.vendor != *vendor || variable.name != ViewOf(name)) continue;
    if (attributes != nullptr) *attributes = variable.attributes;
    // A buffer that is too small gets the needed size and leaves data untouched, so a caller can
    // ask with size 0 and a null buffer first, then allocate and call again.
    if (*size < variable.value.size()) {
      *size = variable.value.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    *size = variable.value.size();
    // For an empty value data may be null, and memcpy must not get a null pointer even for zero
    // bytes.
    if (!variable.value.empty()) std::memcpy(data, variable.value.data(), variable.value.size());
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI SetVariable(CHAR16* name, EFI_GUID* vendor, UINT32 attributes, UINTN size,
                              void* data) {
  if (name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  const ByteView value(static_cast<const uint8_t*>(data), size);
  return StatusOf(g_variables->Write(*vendor, ViewOf(name), attributes, value));
}

// Walks the store in its own order, one name a call: an empty name starts at index 0, otherwise
// the entry after the one that matches both name and vendor is returned. With three variables,
// passing the second gives index 2, and passing the third gives index 3, which ends the walk with
// EFI_NOT_FOUND.
EFI_STATUS EFIAPI GetNextVariableName(UINTN* size, CHAR16* name, EFI_GUID* vendor) {
  if (size == nullptr || name == nullptr || vendor == nullptr) return EFI_INVALID_PARAMETER;
  const auto& all = g_variables->All();
  size_t next = 0;
  if (name[0] != 0) {
    // A name that matches nothing keeps this value and so ends the walk as well.
    next = all.size();
    for (size_t index = 0; index < all.size(); ++index) {
      if (all[index].vendor == *vendor && all[index].name == ViewOf(name)) next = index + 1;
    }
  }
  if (next >= all.size()) return EFI_NOT_FOUND;
  const auto& variable = all[next];
  // The size is in bytes and includes the terminator: a name of 4 characters needs 10.
  const UINTN needed = (variable.name.size() + 1) * sizeof(CHAR16);
  // Name and vendor stay unchanged here, so the caller can repeat the call with a larger buffer
  // and the same position.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(name, variable.name.c_str(), needed);
  *vendor = variable.vendor;
  *size = needed;
  return EFI_SUCCESS;
}

// --- Clock and reset ---------------------------------------------------------------------------

// The real-time clock: December 21, 2026, 10:05:00, local time without a zone. SetTime refuses
// what a clock cannot hold, as a real one does.
EFI_TIME g_clock{};

EFI_TIME InitialClock() {
  EFI_TIME time{};
  time.Year = 2026;
  time.Month = 12;
  time.Day = 21;
  time.Hour = 10;
  time.Minute = 5;
  time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return time;
}

EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES*) {
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  *time = g_clock;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(EFI_TIME* time) {
  // Offsets from UTC are minutes, up to 24 hours either way. The unspecified zone is 2047, outside
  // that range, and therefore has to be let through separately.
  if (time == nullptr || time->Year < 1900 || time->Year > 9999 || time->Month < 1 ||
      time->Month > 12 || time->Day < 1 || time->Day > 31 || time->Hour > 23 || time->Minute > 59 ||
      time->Second > 59 ||
      (time->TimeZone != EFI_UNSPECIFIED_TIMEZONE &&
       (time->TimeZone < -1440 || time->TimeZone > 1440)) ||
      (time->Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  g_clock = *time;
  return EFI_SUCCESS;
}

// A reset returns on the host, after saying on the console what it would have done.
EFI_SYSTEM_TABLE* g_system_table = nullptr;

void EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS, UINTN, void*) {
  // In the order of EFI_RESET_TYPE, from EfiResetCold as 0 to EfiResetPlatformSpecific as 3; the
  // mask below keeps the index inside these four entries.
  static const CHAR16* const kLines[] = {u"[reset cold]\r\n", u"[reset warm]\r\n",
                                         u"[reset shutdown]\r\n", u"[reset platform]\r\n"};
  g_system_table->ConOut->OutputString(g_system_table->ConOut,
                                       const_cast<CHAR16*>(kLines[type & 3]));
}

// --- Collation --------------------------------------------------------------------------------

const AsciiCollation kAsciiCollation;

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* first, CHAR16* second) {
  return kAsciiCollation.CompareNoCase(ViewOf(first), ViewOf(second));
}
BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* text, CHAR16* pattern) {
  return kAsciiCollation.MatchesPattern(ViewOf(text), ViewOf(pattern));
}
void EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* text) {
  // Works in place and changes ASCII letters only; other characters pass through.
  for (; *text != 0; ++text) {
    if (*text >= u'A' && *text <= u'Z') *text = *text - u'A' + u'a';
  }
}
void EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* text) {
  for (; *text != 0; ++text) {
    if (*text >= u'a' && *text <= u'z') *text = *text - u'a' + u'A';
  }
}
void EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL*, UINTN size, CHAR8* fat, CHAR16* text) {
  // A FAT name may fill its field without a terminator, so the loop ends at size or at a zero,
  // whichever comes first. The text therefore needs room for size + 1 characters.
  for (UINTN index = 0; index < size && fat[index] != 0; ++index) *text++ = fat[index];
  *text = 0;
}
BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16*, UINTN, CHAR8*) { return FALSE; }

CHAR8 kLanguages[] = "en";
EFI_UNICODE_COLLATION_PROTOCOL g_collation = {StriColl, MetaiMatch, StrLwr,    StrUpr,
                                              FatToStr, StrToFat,   kLanguages};

}  // namespace

ShellMachine::ShellMachine() {
  g_machine = this;
  g_variables = &variables_;
  memory_.Back(kMiB, 64 * kMiB);
  core_.emplace(memory_, (UINT64{1} << 48) - 1);
  EXPECT_TRUE(core_->InitializeMemory({kResources, kEarly, kBins}));
  // The core's memory becomes the allocator as soon as it is initialized and before the tables are
  // built; the destructor puts the test allocator back.
  InstallAllocator(core_->Memory());
  EXPECT_TRUE(core_->InitializeTables({64 * kMiB, 0x10000}));
  system_table_ = core_->SystemTable();
  boot_services_ = system_table_->BootServices;
  g_system_table = system_table_;
  core_->Images().SetLoader(&programs_);
  image_files_.emplace(core_->Handles(), core_->Memory());
  core_->Images().SetFileReader(&*image_files_);

  runtime_.GetVariable = GetVariable;
  runtime_.SetVariable = SetVariable;
  runtime_.GetNextVariableName = GetNextVariableName;
  // The clock is a global that SetTime changes, so each machine starts it afresh and no test sees
  // the time set by an earlier one.
  g_clock = InitialClock();
  runtime_.GetTime = GetTime;
  runtime_.SetTime = SetTime;
  runtime_.ResetSystem = ResetSystem;
  core_->SetRuntimeServices(&runtime_);

  // Clears the counts of an earlier machine in the same process. The core's functions must be
  // saved before the wrappers replace them, or a wrapper would call itself. Pool blocks that the
  // core took up to this point are not counted.
  g_pool = {};
  g_pool.allocate = boot_services_->AllocatePool;
  g_pool.free = boot_services_->FreePool;
  boot_services_->AllocatePool = CountingAllocatePool;
  boot_services_->FreePool = CountingFreePool;

  console_ = std::make_unique<ConsoleDouble>(*boot_services_);
  EFI_GUID out_guid = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
  EFI_GUID in_guid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
  EFI_GUID in_ex_guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  // The three calls pass the same handle variable, so text output and both kinds of input sit on
  // one handle, which the system table then names for all its consoles.
  boot_services_->InstallProtocolInterface(&console_handle_, &out_guid, EFI_NATIVE_INTERFACE,
                                           console_->Output());
  boot_services_->InstallProtocolInterface(&console_handle_, &in_guid, EFI_NATIVE_INTERFACE,
                                           console_->Input());
  boot_services_->InstallProtocolInterface(&console_handle_, &in_ex_guid, EFI_NATIVE_INTERFACE,
                                           console_->InputEx());
  // Errors go to the same screen as normal output, so a transcript shows both in the order they
  // were written.
  system_table_->ConOut = system_table_->StdErr = console_->Output();
  system_table_->ConIn = console_->Input();
  system_table_->ConsoleOutHandle = system_table_->ConsoleInHandle =
      system_table_->StandardErrorHandle = console_handle_;

  EFI_GUID collation_guid = EFI_UNICODE_COLLATION2_PROTOCOL_GUID;
  boot_services_->InstallProtocolInterface(&collation_handle_, &collation_guid,
                                           EFI_NATIVE_INTERFACE, &g_collation);
  (void)SaveBootServicesTables(core_->CoreImageHandle(), system_table_);
  (void)SaveRuntimeServicesTable(core_->CoreImageHandle(), system_table_);

  // The shell's file on the first volume: a file-path node "\Shell.efi" and the end node.
  const std::u16string name = u"\\Shell.efi";
  // A 4-byte header plus the name with its terminator in UTF-16: 10 characters give 4 + 11 * 2 =
  // 26 bytes, and 30 with the end node. The length fits the low byte set below; the high one is
  // zero from the resize.
  const size_t node = 4 + (name.size() + 1) * 2;
  shell_file_path_.resize(node + 4);
  shell_file_path_[0] = MEDIA_DEVICE_PATH;
  shell_file_path_[1] = MEDIA_FILEPATH_DP;
  shell_file_path_[2] = static_cast<uint8_t>(node);
  std::memcpy(shell_file_path_.data() + 4, name.c_str(), (name.size() + 1) * 2);
  const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(shell_file_path_.data() + node, end, 4);
}

ShellMachine::~ShellMachine() {
  // The console keeps a reference to the boot services, which belong to the core, so what was
  // built on top of the core goes first.
  volumes_.clear();
  console_.reset();
  hii_.reset();
  // The core frees its own records through its own pool, not through the boot services.
  InstallAllocator(core_->Memory());
  core_.reset();
  // The core's memory is gone now, so later allocations in the process must not reach for it.
  InstallAllocator(TheTestAllocator());
  g_machine = nullptr;
  g_variables = nullptr;
}

// The tag is the number of volumes so far, USB sticks included, so the device paths of volumes
// made here differ. The first volume added is also the one the shell appears to have been loaded
// from. The reference stays valid when more are added, because the list holds pointers.
FatVolume& ShellMachine::AddVolume(int fat_bits, int kibibytes) {
  auto entry = std::make_unique<VolumeHandle>();
  entry->volume =
      std::make_unique<FatVolume>(static_cast<uint8_t>(volumes_.size()), fat_bits, kibibytes);
  EFI_GUID file_system = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  EFI_GUID device_path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  // The path goes in before the file system, so that whoever is notified of a new file system
  // already finds a path on its handle.
  boot_services_->InstallProtocolInterface(&entry->handle, &device_path, EFI_NATIVE_INTERFACE,
                                           entry->volume->DevicePath());
  boot_services_->InstallProtocolInterface(&entry->handle, &file_system, EFI_NATIVE_INTERFACE,
                                           entry->volume->Protocol());
  volumes_.push_back(std::move(entry));
  return *volumes_.back()->volume;
}

namespace {

// Takes nodes as type, subtype and data, and puts the two length bytes in between: a USB node
// given as 4 bytes becomes 6, with 6 as its length. A node needs at least its first two bytes and
// at most 253 in all, since the high length byte is fixed at zero.
std::vector<uint8_t> DevicePathOf(std::initializer_list<std::vector<uint8_t>> nodes) {
  std::vector<uint8_t> path;
  for (const auto& node : nodes) {
    path.push_back(node[0]);
    path.push_back(node[1]);
    path.push_back(static_cast<uint8_t>(node.size() + 2));
    path.push_back(0);
    path.insert(path.end(), node.begin() + 2, node.end());
  }
  const uint8_t end[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  path.insert(path.end(), std::begin(end), std::end(end));
  return path;
}

constexpr uint8_t kUsbMassStorage = 8;

// Low byte first, as the HII package formats want it: 0x1234 becomes 0x34, 0x12.
void Put16(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(static_cast<uint8_t>(value));
  bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// The protocol pointer is turned back into its device by a plain cast, which holds only while
// protocol is the first member of UsbDevice.
EFI_STATUS EFIAPI ShellMachine::UsbDevice::Interface(EFI_USB_IO_PROTOCOL* self,
                                                     EFI_USB_INTERFACE_DESCRIPTOR* descriptor) {
  *descriptor = reinterpret_cast<UsbDevice*>(self)->descriptor;
  return EFI_SUCCESS;
}

// Makes two handles: the stick itself with USB I/O, and its partition with the file system. The
// partition's path is the stick's path plus one node, so that a search up the path from the volume
// arrives at the USB device.
FatVolume& ShellMachine::AddUsbStick(uint8_t port, uint8_t subclass) {
  // PciRoot(0)/Pci(0x1D,0)/USB(port,0), and HD(1,MBR) below it.
  const std::vector<uint8_t> pci_root = {
      ACPI_DEVICE_PATH, ACPI_DP, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0};
  const std::vector<uint8_t> pci = {HARDWARE_DEVICE_PATH, HW_PCI_DP, 0, 0x1D};
  const std::vector<uint8_t> usb = {MESSAGING_DEVICE_PATH, MSG_USB_DP, port, 0};
  std::vector<uint8_t> partition = {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 1, 0, 0, 0};
  // Type and subtype, then 36 bytes: partition number 1, and start, size and signature left at
  // zero. With the two bytes that follow and the length that DevicePathOf adds, the node has the
  // 42 bytes of a hard drive node.
  partition.resize(38, 0);
  partition.push_back(MBR_TYPE_PCAT);
  partition.push_back(SIGNATURE_TYPE_MBR);

  auto device = std::make_unique<UsbDevice>();
  device->protocol.UsbGetInterfaceDescriptor = UsbDevice::Interface;
  device->descriptor = {9, 4, 0, 0, 2, kUsbMassStorage, subclass, 0x50, 0};
  device->path = DevicePathOf({pci_root, pci, usb});
  EFI_GUID usb_io = EFI_USB_IO_PROTOCOL_GUID;
  EFI_GUID device_path = EFI_DEVICE_PATH_PROTOCOL_GUID;
  boot_services_->InstallProtocolInterface(&device->handle, &device_path, EFI_NATIVE_INTERFACE,
                                           device->path.data());
  boot_services_->InstallProtocolInterface(&device->handle, &usb_io, EFI_NATIVE_INTERFACE,
                                           &device->protocol);
  // The installed interfaces point into the device, so it is kept on the heap, where a growing
  // list does not move it.
  usb_devices_.push_back(std::move(device));

  auto entry = std::make_unique<VolumeHandle>();
  entry->volume = std::make_unique<FatVolume>(static_cast<uint8_t>(volumes_.size()));
  // Must precede the installation, which hands out a pointer into the path's buffer; replacing the
  // path later would leave that pointer dangling.
  entry->volume->SetDevicePath(DevicePathOf({pci_root, pci, usb, partition}));
  EFI_GUID file_system = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
  boot_services_->InstallProtocolInterface(&entry->handle, &device_path, EFI_NATIVE_INTERFACE,
                                           entry->volume->DevicePath());
  boot_services_->InstallProtocolInterface(&entry->handle, &file_system, EFI_NATIVE_INTERFACE,
                                           entry->volume->Protocol());
  volumes_.push_back(std::move(entry));
  return *volumes_.back()->volume;
}

// Builds an HII package list by hand: list header, one strings package in en-US and the end
// package. One text "Hi" makes a strings package of 60 bytes and a list of 84.
std::vector<uint8_t> ShellMachine::StringsPackageList(const std::vector<std::u16string>& texts) {
  std::vector<uint8_t> body;
  const std::string language = "en-US";
  // 46 bytes are the fixed part: package header 4, two offsets 8, language window 32, language
  // name id 2. With "en-US" and its terminator the header has 52 bytes. Both offsets get this
  // value because the strings follow at once.
  const uint32_t header_size = static_cast<uint32_t>(46 + language.size() + 1);
  Put32(body, header_size);
  Put32(body, header_size);
  body.resize(body.size() + 32);  // language window
  Put16(body, 1);                 // the language's name is string 1
  body.insert(body.end(), language.begin(), language.end());
  body.push_back(0);
  // String ids count from 1 in this order, so the first text is string 1 and doubles as the
  // language's name.
  for (const std::u16string& text : texts) {
    body.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t c : text) Put16(body, c);
    Put16(body, 0);
  }
  body.push_back(EFI_HII_SIBT_END);
  std::vector<uint8_t> list(16, 0x5A);  // the list's GUID
  // A placeholder for the total length, which is known only at the end and copied in at offset 16.
  Put32(list, 0);
  // The low 24 bits hold the length and the top byte the type. The body was built without these 4
  // bytes, hence the addition.
  Put32(list, static_cast<uint32_t>(body.size() + 4) | uint32_t{EFI_HII_PACKAGE_STRINGS} << 24);
  list.insert(list.end(), body.begin(), body.end());
  Put32(list, 4 | uint32_t{EFI_HII_PACKAGE_END} << 24);
  const uint32_t length = static_cast<uint32_t>(list.size());
  std::memcpy(list.data() + 16, &length, sizeof(length));
  return list;
}

// The protocol is optional on this machine: without this call the shell finds no text conversion
// for device paths.
void ShellMachine::AddDevicePathText() {
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid = EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID;
  EXPECT_EQ(boot_services_->InstallProtocolInterface(
                &handle, &guid, EFI_NATIVE_INTERFACE,
                const_cast<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL*>(&dptext::kToTextProtocol)),
            EFI_SUCCESS);
}

// Besides the database, this sets up the event that publishes package lists, so packages
// registered with AddPackages reach an image's handle only for images loaded after this call.
void ShellMachine::AddHiiDatabase() {
  hii_.emplace();
  EXPECT_TRUE(hii_->Install(boot_services_));
  EXPECT_EQ(boot_services_->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PublishLoadedPackages,
                                        this, &image_loaded_),
            EFI_SUCCESS);
  EFI_GUID loaded_image = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EXPECT_EQ(
      boot_services_->RegisterProtocolNotify(&loaded_image, image_loaded_, &image_registration_),
      EFI_SUCCESS);
}

void EFIAPI ShellMachine::PublishLoadedPackages(EFI_EVENT, void* context) {
  auto& machine = *static_cast<ShellMachine*>(context);
  EFI_HANDLE image = nullptr;
  UINTN size = sizeof(image);
  // The buffer holds one handle, and each call returns the next image not yet reported for this
  // registration; the loop goes on until none is left, since one signal may stand for several
  // images.
  while (machine.boot_services_->LocateHandle(ByRegisterNotify, nullptr,
                                              machine.image_registration_, &size,
                                              &image) == EFI_SUCCESS) {
    // The loader noted the list while loading this image. Taking it clears the note, so that the
    // next image does not receive it as well.
    const std::vector<uint8_t>* packages = machine.programs_.TakeLoadedPackages();
    if (packages == nullptr) continue;
    EFI_GUID list = EFI_HII_PACKAGE_LIST_PROTOCOL_GUID;
    EXPECT_EQ(machine.boot_services_->InstallProtocolInterface(
                  &image, &list, EFI_NATIVE_INTERFACE, const_cast<uint8_t*>(packages->data())),
              EFI_SUCCESS);
  }
}

// Passes the command line as UTF-16 with its terminator, which counts in the size: "ls" makes 6
// bytes. RunShellWithOptions takes raw bytes for options of another form.
EFI_STATUS ShellMachine::RunShell(const std::u16string& command_line) {
  std::vector<uint8_t> bytes((command_line.size() + 1) * sizeof(CHAR16));
  std::memcpy(bytes.data(), command_line.c_str(), bytes.size());
  return RunShellWithOptions(std::move(bytes));
}

EFI_HANDLE ShellMachine::ShellImage() {
  // The shell is an image of the core's image services, so that it can be the parent of the
  // images it loads; each session's loaded-image record says where it came from and what it got.
  // It is made with the first session, after the devices a test set up before it.
  if (shell_image_ == nullptr) {
    EFI_PHYSICAL_ADDRESS base = 0;
    boot_services_->AllocatePages(AllocateAnyPages, EfiLoaderCode, 1, &base);
    auto running =
        core_->Images().AddRunningImage(base, EFI_PAGE_SIZE, IMAGE_SUBSYSTEM_EFI_APPLICATION);
    EXPECT_TRUE(running.has_value());
    // After a failure the handle stays null, so the next session tries again.
    shell_image_ = running.value_or(nullptr);
  }
  return shell_image_;
}

// Runs one session to its end and returns the shell's status. The image handle is the same for
// each session; only its loaded-image record is filled in anew. The services tables are saved for
// the shell's image during the run and for the core's image again afterwards.
EFI_STATUS ShellMachine::RunShellWithOptions(std::vector<uint8_t> load_options) {
  // Kept in a member because the loaded-image record points at these bytes while the shell runs.
  load_options_ = std::move(load_options);
  EFI_HANDLE image = ShellImage();
  EFI_GUID guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  boot_services_->HandleProtocol(image, &guid, reinterpret_cast<void**>(&loaded_image));
  EFI_LOADED_IMAGE_PROTOCOL& loaded = *loaded_image;
  loaded.DeviceHandle = volumes_.empty() ? nullptr : volumes_.front()->handle;
  loaded.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(shell_file_path_.data());
  loaded.LoadOptions = load_options_.data();
  loaded.LoadOptionsSize = static_cast<UINT32>(load_options_.size());
  (void)SaveBootServicesTables(image, system_table_);
  // A failure armed for the session counts the shell's own allocations only.
  g_pool.fail_at = std::exchange(g_pool.pending, std::nullopt);
  g_pool.since_armed = 0;
  const EFI_STATUS status = ShellImageEntry(image, system_table_);
  // Disarms a failure that the session never reached, for example index 500 when the shell made
  // only 300 allocations, so that it cannot hit later work of the test.
  g_pool.fail_at.reset();
  // The next session replaces the buffer, so the record must not keep pointing at it.
  loaded.LoadOptions = nullptr;
  loaded.LoadOptionsSize = 0;
  (void)SaveBootServicesTables(core_->CoreImageHandle(), system_table_);
  return status;
}

size_t ShellMachine::LivePoolBlocks() const { return g_pool.live; }
// Takes effect when the next session starts, and for that session only.
void ShellMachine::FailPoolAllocation(size_t index) { g_pool.pending = index; }
void ShellMachine::LiftPoolLimit() {
  g_pool.fail_at.reset();
  g_pool.pending.reset();
}
// Counts attempts since the machine was made, failed ones included; the difference around a
// session tells how many failure points a test can try.
size_t ShellMachine::PoolAllocations() const { return g_pool.allocations; }

// Each call makes a new handle, which the caller can use to remove the command again. Only the
// pointer is installed, so the command must outlive its use by the shell.
EFI_HANDLE ShellMachine::AddDynamicCommand(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL* command) {
  EFI_HANDLE handle = nullptr;
  EFI_GUID guid = EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID;
  boot_services_->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, command);
  return handle;
}
