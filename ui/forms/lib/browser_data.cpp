#include "ui/forms/lib/browser_data.h"

#include "base/pool.h"
#include "base/services.h"
#include "ui/forms/lib/config_string.h"

EFI_FORM_BROWSER2_PROTOCOL* BrowserData::Browser() {
  if (browser_ == nullptr) {
    browser_ = FindProtocol<EFI_FORM_BROWSER2_PROTOCOL>(EFI_FORM_BROWSER2_PROTOCOL_GUID);
  }
  return browser_;
}

Result<WideString> BrowserData::ExchangeBrowserData(const EFI_GUID& guid, WideView name,
                                                    std::optional<WideView> results) {
  EFI_FORM_BROWSER2_PROTOCOL* browser = Browser();
  if (browser == nullptr) return Failure(EFI_NOT_FOUND);
  const WideString variable = TRY(WideString::From(name));

  if (results) {
    WideString text = TRY(WideString::From(*results));
    UINTN size = (text.size() + 1) * sizeof(CHAR16);
    TRY_STATUS(browser->BrowserCallback(browser, &size, const_cast<CHAR16*>(text.c_str()), FALSE,
                                        &guid, variable.c_str()));
    return text;
  }

  UINTN size = 0;
  const EFI_STATUS status =
      browser->BrowserCallback(browser, &size, nullptr, TRUE, &guid, variable.c_str());
  if (status == EFI_SUCCESS) return WideString();
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(status);
  const size_t characters = size / sizeof(CHAR16);
  WideString text;
  TRY(text.Reserve(characters));
  // The browser writes the text; the string is then cut at its terminator.
  for (size_t i = 0; i < characters; ++i) TRY(text.Append(u'\0'));
  TRY_STATUS(browser->BrowserCallback(browser, &size, text.data(), TRUE, &guid, variable.c_str()));
  size_t length = 0;
  while (length < text.size() && text[length] != 0) ++length;
  text.Truncate(length);
  return text;
}

Result<> BrowserData::GetBrowserBlock(const EFI_GUID& guid, WideView name, MutableByteView block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return Failure(EFI_NOT_FOUND);
  const WideString results = TRY(ExchangeBrowserData(guid, name));
  WideString config = TRY(WideString::From(kDummyConfigHeader));
  TRY(config.Append(u'&'));
  TRY(config.Append(results));
  UINTN size = block.size();
  EFI_STRING progress = nullptr;
  return FromStatus(routing->ConfigToBlock(routing, config.data(), block.data(), &size, &progress));
}

Result<> BrowserData::SetBrowserBlock(const EFI_GUID& guid, WideView name, ByteView block) {
  EFI_HII_CONFIG_ROUTING_PROTOCOL* routing = TheHiiProtocols().config_routing;
  if (routing == nullptr) return Failure(EFI_NOT_FOUND);
  WideString request = TRY(BuildWholeBufferRequest(kDummyConfigHeader, block.size()));
  EFI_STRING config = nullptr;
  EFI_STRING progress = nullptr;
  TRY_STATUS(routing->BlockToConfig(routing, request.data(), block.data(), block.size(), &config,
                                    &progress));
  const auto owned = Pooled<CHAR16>::Adopt(config);
  const WideView text = ViewOf(owned.get());
  // The browser takes the blocks alone, after the dummy header and its '&'.
  const size_t skip = kDummyConfigHeader.size() + 1;
  if (text.size() < skip || text.substr(0, kDummyConfigHeader.size()) != kDummyConfigHeader) {
    return Failure(EFI_DEVICE_ERROR);
  }
  TRY(ExchangeBrowserData(guid, name, text.substr(skip)));
  return {};
}
