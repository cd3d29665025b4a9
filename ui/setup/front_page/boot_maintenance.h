// The boot maintenance manager: a form set of the front-page class in which the user adds,
// deletes and reorders boot and driver options, sets BootNext and the time-out, chooses the
// console devices, the serial terminals' types and attributes and the console's text mode, and
// boots a file. Its questions keep their values in one buffer varstore, `BmmData`; its pages are
// built at run time from menus of the stored options and the devices present. A submit turns
// every difference from the values last stored into variable writes.
#pragma once

#include <cstddef>

#include "base/device_path/owned_path.h"
#include "base/vector.h"
#include "base/wide_string.h"
#include "ui/forms/explorer/file_explorer.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/setup/lib/boot_option.h"

namespace setup {

class BootManagerMenu;

inline constexpr EFI_GUID kBootMaintenanceFormSetGuid = {
    0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
inline constexpr EFI_GUID kBootMaintenanceVendorGuid = {
    0x165A028F, 0x0BB2, 0x4B5F, {0x87, 0x47, 0x77, 0x59, 0x2E, 0x3F, 0x64, 0x99}};
// Form sets of this class are linked from the manager's main page.
inline constexpr EFI_GUID kBootMaintenanceClassGuid = {
    0xB2DEDC91, 0xD59F, 0x48D2, {0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0}};
inline constexpr EFI_VARSTORE_ID kBmmVarStoreId = 0x1000;
inline constexpr WideView kBmmVarStoreName = u"BmmData";

// Forms.
inline constexpr EFI_FORM_ID kMaintMainForm = 0x1001;
inline constexpr EFI_FORM_ID kMaintAddBootForm = 0x1002;
inline constexpr EFI_FORM_ID kMaintDeleteBootForm = 0x1003;
inline constexpr EFI_FORM_ID kMaintBootOrderForm = 0x1004;
inline constexpr EFI_FORM_ID kMaintAddDriverForm = 0x1005;
inline constexpr EFI_FORM_ID kMaintDeleteDriverForm = 0x1006;
inline constexpr EFI_FORM_ID kMaintDriverOrderForm = 0x1007;
inline constexpr EFI_FORM_ID kMaintConsoleForm = 0x1008;
inline constexpr EFI_FORM_ID kMaintConInForm = 0x1009;
inline constexpr EFI_FORM_ID kMaintConOutForm = 0x100A;
inline constexpr EFI_FORM_ID kMaintErrOutForm = 0x100B;
inline constexpr EFI_FORM_ID kMaintDriverFileForm = 0x100E;
inline constexpr EFI_FORM_ID kMaintHandleListForm = 0x100F;
inline constexpr EFI_FORM_ID kMaintHandleForm = 0x1010;
inline constexpr EFI_FORM_ID kMaintBootOptionsForm = 0x1014;
inline constexpr EFI_FORM_ID kMaintDriverOptionsForm = 0x1015;
inline constexpr EFI_FORM_ID kMaintComListForm = 0x1017;
inline constexpr EFI_FORM_ID kMaintComForm = 0x1018;
inline constexpr EFI_FORM_ID kMaintConsoleModeForm = 0x1021;

// Questions that are not fields (those are 0x1200 + their offset).
inline constexpr EFI_QUESTION_ID kMaintCommit = 0x110B;
inline constexpr EFI_QUESTION_ID kMaintDiscard = 0x110C;
inline constexpr EFI_QUESTION_ID kMaintBootFromFile = 0x110D;
inline constexpr EFI_QUESTION_ID kMaintResetSystem = 0x110E;
inline constexpr EFI_QUESTION_ID kMaintBootDescription = 0x110F;
inline constexpr EFI_QUESTION_ID kMaintBootData = 0x1110;
inline constexpr EFI_QUESTION_ID kMaintDriverDescription = 0x1111;
inline constexpr EFI_QUESTION_ID kMaintDriverData = 0x1112;
inline constexpr EFI_QUESTION_ID kMaintCommitBoot = 0x1113;
inline constexpr EFI_QUESTION_ID kMaintDiscardBoot = 0x1114;
inline constexpr EFI_QUESTION_ID kMaintCommitDriver = 0x1115;
inline constexpr EFI_QUESTION_ID kMaintDiscardDriver = 0x1116;
inline constexpr EFI_QUESTION_ID kMaintOpenQuestion = 0x1117;
inline constexpr EFI_QUESTION_ID kMaintTimeoutQuestion = 0x1012;
inline constexpr EFI_QUESTION_ID kMaintBootNextQuestion = 0x1204;
inline constexpr EFI_QUESTION_ID kMaintBootOrderQuestion = 0x153C;
inline constexpr EFI_QUESTION_ID kMaintDriverOrderQuestion = 0x16CC;
inline constexpr EFI_QUESTION_ID kMaintConInChecks = 0x140E;
inline constexpr EFI_QUESTION_ID kMaintConOutChecks = 0x1472;
inline constexpr EFI_QUESTION_ID kMaintErrOutChecks = 0x14D6;
inline constexpr EFI_QUESTION_ID kMaintBootDeleteChecks = 0x185C;
inline constexpr EFI_QUESTION_ID kMaintDriverDeleteChecks = 0x18C0;
inline constexpr EFI_QUESTION_ID kMaintConsoleModeQuestion = 0x1C64;
inline constexpr EFI_QUESTION_ID kMaintComPorts = 0x5000;
inline constexpr EFI_QUESTION_ID kMaintHandles = 0x7000;  // + the driver handle's index
inline constexpr EFI_QUESTION_ID kMaintHandleDescription = 0x1212;
inline constexpr EFI_QUESTION_ID kMaintHandleData = 0x12DA;
inline constexpr EFI_QUESTION_ID kMaintHandleReconnect = 0x13A3;
// The questions of a COM page, one range per attribute, + the terminal's index.
inline constexpr EFI_QUESTION_ID kMaintComBaud = 0x19EC;
inline constexpr EFI_QUESTION_ID kMaintComDataBits = 0x1A50;
inline constexpr EFI_QUESTION_ID kMaintComStopBits = 0x1AB4;
inline constexpr EFI_QUESTION_ID kMaintComParity = 0x1B18;
inline constexpr EFI_QUESTION_ID kMaintComTerminalType = 0x1B7C;
inline constexpr EFI_QUESTION_ID kMaintComFlowControl = 0x1BE0;

inline constexpr size_t kMaintSlots = 100;
inline constexpr UINT32 kNoBootNext = 0x10000;

#pragma pack(push, 1)
struct BmmData {
  UINT16 TimeoutSeconds;
  UINT8 Reserved0[2];
  UINT32 BootNextIndex;  // a position in the boot option menu, kNoBootNext for none
  UINT8 Reserved1[10];
  CHAR16 HandleOptionDescription[100];
  CHAR16 HandleOptionData[100];
  UINT8 HandleOptionMarked;
  UINT8 HandleOptionReconnect;
  UINT8 Reserved2[106];
  UINT8 ConInChecked[kMaintSlots];  // console devices, then terminals
  UINT8 ConOutChecked[kMaintSlots];
  UINT8 ErrOutChecked[kMaintSlots];
  UINT8 Reserved3[2];
  UINT32 BootOrderList[kMaintSlots];  // option numbers + 1; 0 ends the list
  UINT32 DriverOrderList[kMaintSlots];
  UINT8 BootDeleteChecked[kMaintSlots];
  UINT8 DriverDeleteChecked[kMaintSlots];
  UINT8 BootDeleteTouched[kMaintSlots];  // the user changed that check box
  UINT8 DriverDeleteTouched[kMaintSlots];
  UINT8 ComBaudIndex[kMaintSlots];
  UINT8 ComDataBitsIndex[kMaintSlots];
  UINT8 ComStopBitsIndex[kMaintSlots];
  UINT8 ComParityIndex[kMaintSlots];
  UINT8 ComTerminalType[kMaintSlots];
  UINT8 ComFlowControl[kMaintSlots];
  UINT8 Reserved4[32];
  UINT16 ConOutModeIndex;
  CHAR16 NewBootDescription[100];
  CHAR16 NewBootData[127];
  CHAR16 NewDriverDescription[100];
  CHAR16 NewDriverData[127];
  UINT8 BootOptionPending;
  UINT8 DriverOptionPending;
  UINT8 Reserved5;
  UINT8 NewDriverReconnect;
  UINT8 Reserved6[2];
};
#pragma pack(pop)
static_assert(sizeof(BmmData) == 3576);
static_assert(offsetof(BmmData, BootNextIndex) == 4);
static_assert(offsetof(BmmData, HandleOptionDescription) == 18);
static_assert(offsetof(BmmData, HandleOptionReconnect) == 419);
static_assert(offsetof(BmmData, ConInChecked) == 526);
static_assert(offsetof(BmmData, BootOrderList) == 828);
static_assert(offsetof(BmmData, DriverOrderList) == 1228);
static_assert(offsetof(BmmData, BootDeleteChecked) == 1628);
static_assert(offsetof(BmmData, ComBaudIndex) == 2028);
static_assert(offsetof(BmmData, ComFlowControl) == 2528);
static_assert(offsetof(BmmData, ConOutModeIndex) == 2660);
static_assert(offsetof(BmmData, NewBootDescription) == 2662);
static_assert(offsetof(BmmData, NewBootData) == 2862);
static_assert(offsetof(BmmData, NewDriverDescription) == 3116);
static_assert(offsetof(BmmData, NewDriverData) == 3316);
static_assert(offsetof(BmmData, BootOptionPending) == 3570);
static_assert(offsetof(BmmData, NewDriverReconnect) == 3573);

// One stored option of the boot or driver menu.
struct MaintOption {
  UINT16 Number = 0;
  bool IsBootNext = false;
  bool ToDelete = false;
  std::optional<UINT8> LegacyType;  // of a BIOS-boot-specification path
  UINT32 Attributes = 0;
  WideString Description;
  OwnedDevicePath Path;
  EFI_STRING_ID Display = 0;
  EFI_STRING_ID Help = 0;
};

// One device of ConInDev, ConOutDev or ErrOutDev that is no terminal.
struct MaintConsole {
  OwnedDevicePath Path;
  bool Selected = false;
  EFI_STRING_ID Display = 0;
};

// One serial port with its attributes and the consoles it serves.
struct MaintTerminal {
  OwnedDevicePath Path;  // the port's path; its UART node carries the attributes
  UINT32 Uid = 0;
  UINT64 BaudRate = 115200;
  UINT8 DataBits = 8;
  UINT8 Parity = 1;
  UINT8 StopBits = 1;
  UINT8 BaudIndex = 0, DataBitsIndex = 3, ParityIndex = 0, StopBitsIndex = 0;
  UINT8 FlowControl = 0;
  UINT8 TerminalType = 0;
  bool InConIn = false, InConOut = false, InErrOut = false;
  EFI_STRING_ID Display = 0;
};

// A device for which a driver option can be made: it has a path and is no volume or load file.
struct MaintHandle {
  EFI_HANDLE Handle = nullptr;
  OwnedDevicePath Path;
  EFI_STRING_ID Display = 0;
};

enum class MaintConsoleKind : UINT8 { kIn, kOut, kErr };

class MaintenanceManager final : public FormDriver {
 public:
  // Publishes the form set, builds the menus and fills `BmmData`. Files are picked through
  // `explorer`, and booted through `boot_menu`.
  Result<> Install(FileExplorer* explorer, BootManagerMenu* boot_menu);

  const BmmData& Data() const { return data_; }
  const Vector<MaintOption>& BootMenu() const { return boot_; }
  const Vector<MaintTerminal>& Terminals() const { return terminals_; }

  // Makes the menus again from the variables and the devices.
  Result<> BuildMenus();

 private:
  struct FilePick;

  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;

  // Menus (maintenance_menus.cpp).
  Result<> BuildOptionMenu(LoadOptionType type);
  Result<> BuildConsoleMenu(MaintConsoleKind kind);
  Result<> BuildTerminalMenu();
  Result<> BuildHandleMenu();
  void FillData();
  void FillOrderList(LoadOptionType type);
  Vector<MaintOption>& OptionMenu(LoadOptionType type) {
    return type == LoadOptionType::kBoot ? boot_ : drivers_;
  }
  Vector<MaintConsole>& ConsoleMenu(MaintConsoleKind kind);
  UINT8* ConsoleChecks(BmmData& data, MaintConsoleKind kind);

  // Pages (maintenance_pages.cpp).
  Result<> BuildMainPage();
  Result<> BuildOrderPage(LoadOptionType type);
  Result<> BuildConsolePage(MaintConsoleKind kind);
  Result<> BuildDeletePage(LoadOptionType type);
  Result<> BuildComListPage();
  Result<> BuildComPage(size_t terminal);
  Result<> BuildConsoleModePage();
  Result<> BuildHandleListPage();
  Result<> BuildHandlePage(size_t handle);
  Result<> BuildFilePage(EFI_FORM_ID form, WideView file_name);
  Result<> ReplacePage(EFI_FORM_ID form, const IfrOpCodeBuffer& start);
  Result<> FinishPage(EFI_FORM_ID form, IfrOpCodeBuffer& start);

  // Submits (maintenance_store.cpp).
  Result<> StoreChanges(size_t* failed_offset);
  Result<> DeleteMarked(LoadOptionType type);
  Result<> ApplyOrder(LoadOptionType type);
  Result<> WriteConsoleVariable(MaintConsoleKind kind);
  Result<> AddNewOption(LoadOptionType type);
  Result<> AddHandleOption();
  Result<> AppendOption(LoadOptionType type, const CHAR16* typed, size_t typed_units,
                        const CHAR16* data, size_t data_units, UINT32 attributes,
                        DevicePathView path);
  Result<UINT16> FreeOptionNumber(LoadOptionType type);
  void ApplyTerminalIndices();
  void RefreshBootNextIndex();

  // Callbacks (maintenance_callback.cpp).
  Result<> OnChanging(EFI_QUESTION_ID question);
  Result<> OnChanged(EFI_QUESTION_ID question, EFI_IFR_TYPE_VALUE* value,
                     EFI_BROWSER_ACTION_REQUEST* request);
  void DropUnconfirmedDeletes();
  Result<> PickFile(EFI_FORM_ID form);
  bool AddOptionFromFile(EFI_FORM_ID form, DevicePathView file);
  void ApplyConsoleChecks();

  FileExplorer* explorer_ = nullptr;
  BootManagerMenu* boot_menu_ = nullptr;
  BmmData data_ = {};
  BmmData old_ = {};
  Vector<MaintOption> boot_;
  Vector<MaintOption> drivers_;
  Vector<MaintConsole> con_in_, con_out_, err_out_;
  Vector<MaintTerminal> terminals_;
  Vector<MaintHandle> handles_;
  OwnedDevicePath chosen_path_;  // of the option being added from a file
  OwnedDevicePath handle_path_;  // of the driver option being made for a device
  EFI_FORM_ID current_form_ = kMaintMainForm;
  EFI_FORM_ID previous_form_ = kMaintMainForm;
  size_t current_terminal_ = 0;
};

// The UART node values of a terminal's table indices, and the indices of values.
UINT64 MaintBaudRate(UINT8 index);
UINT8 MaintBaudIndex(UINT64 rate);
// The index of a terminal-type vendor GUID, or none.
std::optional<UINT8> TerminalTypeIndex(const EFI_GUID& guid);
const EFI_GUID& TerminalTypeGuid(UINT8 index);

}  // namespace setup
