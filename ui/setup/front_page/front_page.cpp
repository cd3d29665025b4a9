#include "ui/setup/front_page/front_page.h"

#include <array>
#include <cstring>

#include "base/hii/package_list.h"
#include "base/hii/strings.h"
#include "base/pool.h"
#include "base/services.h"
#include "base/smbios/structure.h"
#include "uefi/boot_logo.h"
#include "uefi/global_variable.h"
#include "uefi/pi/smbios_protocol.h"
#include "uefi/pi/status_code.h"
#include "uefi/smbios.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/setup/front_page/boot_maintenance.h"
#include "ui/setup/front_page/boot_manager.h"
#include "ui/setup/front_page/device_manager.h"
#include "ui/setup/front_page/front_page_font.h"
#include "ui/setup/front_page/front_page_messages.h"
#include "ui/setup/front_page/smbios_banner.h"
#include "ui/setup/front_page/video_mode.h"
#include "ui/setup/lib/boot_enumeration.h"
#include "ui/setup/lib/connect.h"
#include "ui/setup/lib/setup_front_file.h"
#include "ui/setup/lib/status_report.h"

namespace setup {
namespace {

constexpr auto kStrings = StringPackageBlock<kFrontPageMessages>();
// The page names the languages of PlatformLangCodes by string 1 of their packages, the bare codes
// too.
constexpr LanguageAlias kPrimaryLanguages[] = {
    {"en", MessageLanguage::kEnglish, u"Standard English"},
    {"fr", MessageLanguage::kFrench, u"Français standard"},
};
constexpr auto kPrimaryStrings = AliasPackageBlock<kFrontPageMessages, kPrimaryLanguages>();
constexpr char kDefaultLanguages[] = "en;fr;en-US;fr-FR";
constexpr UINT16 kStartLabel = 0x1000;
constexpr UINT16 kEndLabel = 0xFFFF;
constexpr EFI_STATUS_CODE_VALUE kUserSetupCode = EFI_SOFTWARE_DXE_BS_DRIVER | 0x00050007;
constexpr EFI_STATUS_CODE_VALUE kInputWaitCode = EFI_SOFTWARE_DXE_BS_DRIVER | 0x00050006;
constexpr UINT32 kPlatformLangAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kPopupAttribute = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;
// A structure with its strings is never longer than this.
constexpr size_t kMaxStructureSize = 0x10000;

struct BannerLine {
  FrontPageString id;
  UINT16 line;
  UINT8 alignment;  // 0 left, 1 centre, 2 right
};
constexpr BannerLine kBannerLines[] = {
    {FrontPageString::kProduct, 1, 0},    {FrontPageString::kProcessor, 2, 0},
    {FrontPageString::kSpeed, 2, 2},      {FrontPageString::kFirmwareVersion, 3, 0},
    {FrontPageString::kMemory, 3, 2},     {FrontPageString::kLine4Left, 4, 0},
    {FrontPageString::kLine4Right, 4, 2}, {FrontPageString::kLine5Left, 5, 0},
    {FrontPageString::kLine5Right, 5, 2},
};

// The page's form: the banner above the menu, then the place the menu is built into.
Result<IfrOpCodeBuffer> FrontPageForm() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const EFI_GUID classes[] = {kFrontPageFormSetGuid};
  ifr.EmitFormSetOpCode(kFrontPageFormSetGuid, Id(FrontPageString::kTitle),
                        Id(FrontPageString::kTitle), classes);
  ifr.EmitFormOpCode(kFrontPageFormId, Id(FrontPageString::kTitle));
  for (const BannerLine& banner : kBannerLines) {
    ifr.EmitBannerOpCode(Id(banner.id), banner.line, banner.alignment);
  }
  ifr.EmitLabelOpCode(kStartLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return ifr;
}

// One narrow glyph of a simple-font package: its character, attributes and 19 rows of 8 pixels.
constexpr size_t kNarrowGlyphSize = sizeof(CHAR16) + 1 + 19;
constexpr size_t kSimpleFontHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER) + 2 * sizeof(UINT16);
static_assert(kSimpleFontHeaderSize + std::size(kFrontPageGlyphs) * kNarrowGlyphSize ==
              kFrontPageFontPackageSize);

constexpr auto MakeFontBlock() {
  std::array<UINT8, sizeof(UINT32) + kFrontPageFontPackageSize> block{};
  size_t at = 0;
  auto put = [&](UINT32 value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) block[at++] = static_cast<UINT8>(value >> (8 * i));
  };
  put(static_cast<UINT32>(block.size()), 4);
  put(static_cast<UINT32>(kFrontPageFontPackageSize) | (UINT32{EFI_HII_PACKAGE_SIMPLE_FONTS} << 24),
      4);
  put(static_cast<UINT32>(std::size(kFrontPageGlyphs)), 2);
  put(0, 2);  // no wide glyphs
  for (const FrontPageGlyph& glyph : kFrontPageGlyphs) {
    put(glyph.character, 2);
    put(0, 1);
    for (UINT8 row : glyph.rows) put(row, 1);
  }
  return block;
}
constexpr auto kFontBlock = MakeFontBlock();

// The SMBIOS structure table the platform published, or nothing.
ByteView SmbiosTable() {
  if (auto entry = FindConfigurationTable(SMBIOS3_TABLE_GUID); entry) {
    const auto& point = *static_cast<const smbios::EntryPoint64Layout*>(*entry);
    if (point.TableAddress != 0 && point.TableAddress <= UINTN(~UINTN{0})) {
      return BytesAt(reinterpret_cast<const void*>(static_cast<UINTN>(point.TableAddress)),
                     point.TableMaximumSize);
    }
  }
  if (auto entry = FindConfigurationTable(SMBIOS_TABLE_GUID); entry) {
    const auto& point = *static_cast<const smbios::EntryPoint32Layout*>(*entry);
    if (point.TableAddress != 0) {
      return BytesAt(reinterpret_cast<const void*>(static_cast<UINTN>(point.TableAddress)),
                     point.TableLength);
    }
  }
  return {};
}

}  // namespace

ByteView FrontPageFontBlock() { return ByteView(kFontBlock); }

Result<> FrontPage::SetText(EFI_STRING_ID id, WideView text) {
  WideString copy = TRY(WideString::From(text));
  if (StoreHiiString(HiiHandle(), id, copy.c_str()) == 0) return Failure(EFI_OUT_OF_RESOURCES);
  return {};
}

Result<> FrontPage::StoreBanner(const BannerFacts& facts) {
  if (facts.has_product) TRY(SetText(Id(FrontPageString::kProduct), facts.product));
  if (facts.has_firmware) {
    TRY(SetText(Id(FrontPageString::kFirmwareVersion), facts.firmware_version));
  }
  if (facts.has_processor) {
    TRY(SetText(Id(FrontPageString::kProcessor), facts.processor));
    TRY(SetText(Id(FrontPageString::kSpeed), facts.speed));
  }
  return SetText(Id(FrontPageString::kMemory), facts.memory);
}

Result<> FrontPage::FillBanner(ByteView smbios_table) {
  const Pooled<CHAR16> missing = FetchHiiString(HiiHandle(), Id(FrontPageString::kMissingString));
  const WideView missing_text = missing ? ViewOf(missing.get()) : WideView(u"Missing String");
  auto* smbios = FindProtocol<EFI_SMBIOS_PROTOCOL>(EFI_SMBIOS_PROTOCOL_GUID);
  if (smbios == nullptr) {
    if (smbios_table.empty()) return {};
    BannerFacts facts = TRY(ReadBannerFacts(smbios_table, missing_text));
    return StoreBanner(facts);
  }
  BannerReader reader(missing_text);
  EFI_SMBIOS_HANDLE handle = SMBIOS_HANDLE_PI_RESERVED;
  for (;;) {
    EFI_SMBIOS_TABLE_HEADER* record = nullptr;
    if (EFI_ERROR(smbios->GetNext(smbios, &handle, nullptr, &record, nullptr)) ||
        record == nullptr) {
      break;
    }
    // The protocol's records end with their strings; the walker finds where.
    const ByteView bounded = BytesAt(record, kMaxStructureSize);
    const auto length = smbios::StructureLength(bounded);
    if (!length) continue;
    TRY(reader.Add(bounded.first(*length)));
  }
  BannerFacts facts = TRY(reader.Finish());
  return StoreBanner(facts);
}

Result<> FrontPage::ReadLanguages() {
  auto codes = ReadGlobalVariableAllocated(u"PlatformLangCodes");
  std::string_view all(kDefaultLanguages);
  if (codes && codes->size != 0) {
    all = std::string_view(reinterpret_cast<const char*>(codes->View().data()), codes->size);
    while (!all.empty() && all.back() == '\0') all.remove_suffix(1);
  }
  auto current = ReadGlobalVariableAllocated(u"PlatformLang");
  std::string_view chosen;
  if (current) {
    chosen = std::string_view(reinterpret_cast<const char*>(current->View().data()), current->size);
    while (!chosen.empty() && chosen.back() == '\0') chosen.remove_suffix(1);
  }
  EFI_HII_STRING_PROTOCOL* strings = TheHiiProtocols().string;
  while (!all.empty()) {
    size_t end = 0;
    while (end < all.size() && all[end] != ';') ++end;
    const std::string_view code = all.substr(0, end);
    all = end < all.size() ? all.substr(end + 1) : std::string_view();
    if (code.empty()) continue;
    Vector<char> kept;
    for (char c : code) TRY(kept.Append(c));
    TRY(kept.Append('\0'));
    // The language's own name, from string 1 of its package, else the code itself.
    WideString name;
    CHAR16 text[64];
    UINTN size = sizeof(text);
    auto get = [&](CHAR16* into, UINTN* bytes) {
      return strings->GetString(strings, reinterpret_cast<const CHAR8*>(kept.data()), HiiHandle(),
                                Id(FrontPageString::kLanguageName), into, bytes, nullptr);
    };
    EFI_STATUS status = strings != nullptr ? get(text, &size) : EFI_NOT_FOUND;
    Buffer longer;
    if (status == EFI_BUFFER_TOO_SMALL) {
      longer = TRY(Buffer::Zeroed(size + sizeof(CHAR16)));
      status = get(reinterpret_cast<CHAR16*>(longer.data()), &size);
    }
    if (!EFI_ERROR(status)) {
      name = TRY(WideString::From(
          ViewOf(longer.empty() ? text : reinterpret_cast<const CHAR16*>(longer.data()))));
    } else {
      for (char c : code) TRY(name.Append(static_cast<CHAR16>(c)));
    }
    const EFI_STRING_ID id = StoreHiiString(HiiHandle(), name.c_str());
    if (id == 0) return Failure(EFI_OUT_OF_RESOURCES);
    if (code == chosen) selected_ = static_cast<UINT8>(languages_.size());
    TRY(languages_.Append(std::move(kept)));
    TRY(language_names_.Append(id));
  }
  return {};
}

Result<> FrontPage::BuildMenu() {
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kStartLabel);
  IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
  for (size_t i = 0; i < language_names_.size(); ++i) {
    options.EmitOneOfOptionOpCode(language_names_[i], i == selected_ ? EFI_IFR_OPTION_DEFAULT : 0,
                                  EFI_IFR_TYPE_NUM_SIZE_8, i);
  }
  start.EmitOneOfOpCode(
      {Id(FrontPageString::kSelectLanguage), Id(FrontPageString::kSelectLanguageHelp),
       kLanguageQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
      EFI_IFR_NUMERIC_SIZE_1, 0, 0, 0, options);
  start.EmitSubtitleOpCode(Id(FrontPageString::kBlank));

  // One link per form set of the front-page class, in the database's order.
  Vector<EFI_HII_HANDLE> handles = TRY(ListHiiHandles());
  EFI_QUESTION_ID link = kFirstLinkQuestion;
  for (EFI_HII_HANDLE handle : handles) {
    if (handle == HiiHandle()) continue;
    const auto found = FindClassFormSet(handle, kFrontPageClassGuid);
    if (!found) continue;
    const Pooled<CHAR16> title = FetchHiiString(handle, found->Title);
    const Pooled<CHAR16> help = FetchHiiString(handle, found->Help);
    const Pooled<CHAR16> missing = FetchHiiString(HiiHandle(), Id(FrontPageString::kMissingString));
    const EFI_STRING_ID title_id = StoreHiiString(HiiHandle(), title ? title.get() : missing.get());
    const EFI_STRING_ID help_id = StoreHiiString(HiiHandle(), help ? help.get() : missing.get());
    const Pooled<CHAR16> path = HiiHandleDevicePathText(handle);
    const EFI_STRING_ID path_id = path ? StoreHiiString(HiiHandle(), path.get()) : 0;
    if (title_id == 0 || help_id == 0) return Failure(EFI_OUT_OF_RESOURCES);
    start.EmitGotoExOpCode({title_id, help_id, link++, 0, 0, 0}, 0, 0, found->FormSetGuid, path_id);
  }
  start.EmitSubtitleOpCode(Id(FrontPageString::kBlank));
  start.EmitActionOpCode({Id(FrontPageString::kContinue), Id(FrontPageString::kContinue),
                          kContinueQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK});
  start.EmitActionOpCode({Id(FrontPageString::kReset), Id(FrontPageString::kReset), kResetQuestion,
                          0, 0, EFI_IFR_FLAG_CALLBACK});
  const ByteView opcodes = TRY(start.Finished());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  end.EmitLabelOpCode(kEndLabel);
  const ByteView end_opcodes = TRY(end.Finished());
  return ReplaceFormOpCodes(HiiHandle(), kFrontPageFormSetGuid, kFrontPageFormId, opcodes,
                            end_opcodes);
}

Result<> FrontPage::Build(ByteView smbios_table) {
  IfrOpCodeBuffer form = TRY(FrontPageForm());
  const ByteView opcodes = TRY(form.Finished());
  const Buffer forms = TRY(FormsPackageBlock(opcodes));
  TRY(Publish(kFrontPageVendorGuid, {forms.View(), ByteView(kStrings), ByteView(kPrimaryStrings)}));
  TRY(FillBanner(smbios_table));
  TRY(ReadLanguages());
  return BuildMenu();
}

Result<bool> FrontPage::Show(EFI_FORM_BROWSER2_PROTOCOL* browser) {
  EFI_HII_HANDLE handle = HiiHandle();
  EFI_BROWSER_ACTION_REQUEST request = EFI_BROWSER_ACTION_REQUEST_NONE;
  (void)ReportStatus(EFI_PROGRESS_CODE, kInputWaitCode);
  TRY_STATUS(browser->SendForm(browser, &handle, 1, const_cast<EFI_GUID*>(&kFrontPageFormSetGuid),
                               0, nullptr, &request));
  return request == EFI_BROWSER_ACTION_REQUEST_RESET;
}

Result<> FrontPage::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  if (progress == nullptr || results == nullptr || request == nullptr) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  *progress = const_cast<CHAR16*>(request);
  return Failure(EFI_NOT_FOUND);
}

Result<> FrontPage::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  *progress = const_cast<CHAR16*>(configuration);
  return Failure(EFI_NOT_FOUND);
}

Result<> FrontPage::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                             EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  if (question < kContinueQuestion || question > kLanguageQuestion) {
    return Failure(EFI_UNSUPPORTED);
  }
  if (action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (question != kLanguageQuestion || value == nullptr) return Failure(EFI_UNSUPPORTED);
    value->u8 = selected_;
    return {};
  }
  if (action != EFI_BROWSER_ACTION_CHANGED) return Failure(EFI_UNSUPPORTED);
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  switch (question) {
    case kContinueQuestion:
      *request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return {};
    case kResetQuestion:
      TheRuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return {};
    default: {
      const UINT8 index = value->u8;
      if (index >= languages_.size()) return {};
      const Vector<char>& code = languages_[index];
      const EFI_STATUS written = TheRuntimeServices()->SetVariable(
          const_cast<CHAR16*>(u"PlatformLang"), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE),
          kPlatformLangAttributes, code.size(), const_cast<char*>(code.data()));
      if (EFI_ERROR(written)) return Failure(EFI_DEVICE_ERROR);
      selected_ = index;
      return {};
    }
  }
}

Result<> RunFrontPage() {
  EFI_BOOT_SERVICES* boot = TheBootServices();
  (void)boot->SetWatchdogTimer(0, 0, 0, nullptr);
  if (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = TheSystemTable()->ConOut; out != nullptr) {
    (void)out->ClearScreen(out);
  }
  const EFI_HII_HANDLE font =
      PublishPackageList(kFrontPageFontGuid, nullptr, {FrontPageFontBlock()});
  const EFI_HII_HANDLE fallback =
      PublishPackageList(kFrontPageStringsGuid, nullptr, {ByteView(kStrings)});
  struct Withdrawn {
    EFI_HII_HANDLE font, fallback;
    ~Withdrawn() {
      if (font != nullptr) (void)WithdrawPackageList(font);
      if (fallback != nullptr) (void)WithdrawPackageList(fallback);
    }
  } withdrawn{font, fallback};
  VideoModes video;
  video.Configure(kSetupResolutionX, kSetupResolutionY, TheVideoResolutionRecorder());
  (void)video.Switch(true);
  struct BootMode {
    VideoModes& video;
    ~BootMode() { (void)video.Switch(false); }
  } boot_mode{video};
  (void)ReportStatus(EFI_PROGRESS_CODE, kUserSetupCode);
  ConnectEverything();
  RefreshBootOptions();
  if (auto* logo = FindProtocol<BOOT_LOGO_REPORT_PROTOCOL>(BOOT_LOGO_REPORT_PROTOCOL_GUID)) {
    (void)logo->SetBootLogo(logo, nullptr, 0, 0, 0, 0);
  }
  auto* browser = FindProtocol<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  if (browser == nullptr) return {};
  bool reset = false;
  Pooled<CHAR16> changed;
  Pooled<CHAR16> press_enter;
  {
    // The boot manager menu is one of the page's links, so it is there before the page is built.
    auto device_manager = TRY(Owned<DeviceManager>::Make());
    TRY(device_manager->Install());
    auto boot_menu = TRY(Owned<BootManagerMenu>::Make());
    TRY(boot_menu->Install());
    auto explorer = TRY(Owned<FileExplorer>::Make());
    // The file explorer's handle is named by SetupFront's own file GUID.
    TRY(explorer->Install(kSetupFrontFileGuid));
    auto maintenance = TRY(Owned<MaintenanceManager>::Make());
    TRY(maintenance->Install(explorer.get(), boot_menu.get()));
    auto page = TRY(Owned<FrontPage>::Make());
    TRY(page->Build(SmbiosTable()));
    reset = TRY(page->Show(browser));
    changed = FetchHiiString(page->HiiHandle(), Id(FrontPageString::kResetToApply));
    press_enter = FetchHiiString(page->HiiHandle(), Id(FrontPageString::kPressEnterToReset));
    page->Withdraw();
    maintenance->Withdraw();
    explorer->Remove();
    boot_menu->Withdraw();
    device_manager->Withdraw();
  }
  if (!reset) return {};
  for (;;) {
    const auto key = ShowConsolePopup(kPopupAttribute,
                                      {changed ? ViewOf(changed.get()) : WideView(u"Reset"),
                                       press_enter ? ViewOf(press_enter.get()) : WideView(u"")});
    if (!key || key->UnicodeChar == u'\r') break;
  }
  TheRuntimeServices()->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return {};
}

}  // namespace setup
