// The setup application's front page: a banner of the machine's facts, a choice of language,
// one link per form set of the front-page class, and "Continue" and "Reset". The page is a form
// driver of its own; it is built as the page opens and shown once through the form browser.
#pragma once

#include "base/vector.h"
#include "ui/forms/lib/form_driver.h"
#include "ui/forms/lib/ifr_extensions.h"
#include "ui/setup/front_page/smbios_banner.h"

namespace setup {

// The class a form set names to be linked from the front page.
inline constexpr EFI_GUID kFrontPageClassGuid = {
    0xF6B2D9A8, 0x3C41, 0x4E57, {0x9A, 0x0D, 0x2B, 0x8E, 0x6C, 0x1F, 0x54, 0x73}};
inline constexpr EFI_GUID kFrontPageVendorGuid = {
    0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}};

inline constexpr EFI_FORM_ID kFrontPageFormId = 0x1000;
inline constexpr EFI_QUESTION_ID kContinueQuestion = 0x1000;
inline constexpr EFI_QUESTION_ID kResetQuestion = 0x1001;
inline constexpr EFI_QUESTION_ID kLanguageQuestion = 0x1002;
inline constexpr EFI_QUESTION_ID kFirstLinkQuestion = 0x2000;

// The package lists published while the front page runs: a simple-font package with the glyphs
// the forms draw, for a graphics console, and the page's strings alone, for fallback texts.
inline constexpr EFI_GUID kFrontPageFontGuid = {
    0x7378E061, 0x7AE3, 0x4DE8, {0xB2, 0x5F, 0x71, 0xBD, 0x7C, 0x99, 0x31, 0xC5}};
inline constexpr EFI_GUID kFrontPageStringsGuid = {
    0x55CD940F, 0xB2EC, 0x42FC, {0x91, 0xD1, 0xD8, 0xB4, 0xF6, 0x65, 0x86, 0x65}};
inline constexpr size_t kFrontPageFontPackageSize = 3484;
// The resolution setup draws in, that of the platform's own default video mode.
inline constexpr UINT32 kSetupResolutionX = 800;
inline constexpr UINT32 kSetupResolutionY = 600;
// The simple-font package as a block that PublishPackageList takes.
ByteView FrontPageFontBlock();

class FrontPage final : public FormDriver {
 public:
  // Publishes the page and fills it: banner (from the SMBIOS protocol, or the table given when
  // there is none), languages and links.
  Result<> Build(ByteView smbios_table = {});
  // Shows the page through the browser; true when a reset was asked for.
  Result<bool> Show(EFI_FORM_BROWSER2_PROTOCOL* browser);

  // The language codes offered, in their order, and the one chosen.
  const Vector<Vector<char>>& Languages() const { return languages_; }
  UINT8 Selected() const { return selected_; }

 private:
  Result<> Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8 type,
                    EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) override;
  Result<> ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) override;
  Result<> RouteConfig(const CHAR16* configuration, CHAR16** progress) override;

  Result<> FillBanner(ByteView smbios_table);
  Result<> StoreBanner(const BannerFacts& facts);
  Result<> ReadLanguages();
  Result<> BuildMenu();
  Result<> SetText(EFI_STRING_ID id, WideView text);

  Vector<Vector<char>> languages_;
  Vector<EFI_STRING_ID> language_names_;
  UINT8 selected_ = 0;
};

// The whole start of the setup application: consoles and devices connected, boot options
// refreshed, the front page shown, and a reset when one was asked for.
Result<> RunFrontPage();

}  // namespace setup
