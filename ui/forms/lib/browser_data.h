// A varstore's values as the form browser holds them while its form set is open: read them, or
// hand back new ones, in text form or as the varstore's block of bytes.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/form_browser.h"

class BrowserData {
 public:
  // Uses this browser; null: the platform's, located on first use.
  explicit BrowserData(EFI_FORM_BROWSER2_PROTOCOL* browser = nullptr) : browser_(browser) {}

  // Without `results`: the varstore's current results (no header; empty when the browser has
  // none). With them: hands them to the browser and answers them back. EFI_NOT_FOUND without a
  // browser; the browser's status when it refuses.
  Result<WideString> ExchangeBrowserData(const EFI_GUID& guid, WideView name,
                                         std::optional<WideView> results = std::nullopt);
  // The varstore's bytes, converted by the platform's configuration routing.
  Result<> GetBrowserBlock(const EFI_GUID& guid, WideView name, MutableByteView block);
  Result<> SetBrowserBlock(const EFI_GUID& guid, WideView name, ByteView block);

 private:
  EFI_FORM_BROWSER2_PROTOCOL* Browser();

  EFI_FORM_BROWSER2_PROTOCOL* browser_;
};
