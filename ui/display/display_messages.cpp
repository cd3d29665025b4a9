#include "ui/display/display_messages.h"

namespace {

constexpr WideView kMissingText = u"!";

class TableSource final : public DisplayMessages::Source {
 public:
  explicit TableSource(MessageLanguage language) : language_(language) {}

  Result<WideString> Fetch(DisplayMessages::Package package, EFI_STRING_ID id) override {
    const WideView text =
        package == DisplayMessages::Package::kEngine
            ? MessageText<EngineString>(kEngineMessages, EngineString{id}, language_)
            : MessageText<LibraryString>(kLibraryMessages, LibraryString{id}, language_);
    return WideString::From(text);
  }

 private:
  MessageLanguage language_;
};

Result<> LoadInto(DisplayMessages::Source& source, DisplayMessages::Package package,
                  std::span<WideString> texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    auto text = source.Fetch(package, static_cast<EFI_STRING_ID>(i + 1));
    texts[i] = text ? std::move(*text) : TRY(WideString::From(kMissingText));
  }
  return {};
}

}  // namespace

Result<DisplayMessages> DisplayMessages::Load(Source& source) {
  DisplayMessages messages;
  TRY(LoadInto(source, Package::kEngine, messages.engine_));
  TRY(LoadInto(source, Package::kLibrary, messages.library_));
  return messages;
}

Result<DisplayMessages> DisplayMessages::FromTables(MessageLanguage language) {
  TableSource source(language);
  return Load(source);
}

namespace {

bool FetchedWhenNeeded(EngineString id) {
  return id == EngineString::kMoreBelow || id == EngineString::kMoreAbove ||
         id == EngineString::kDateTimeUnreadable;
}

}  // namespace

WideView DisplayMessages::Engine(EngineString id) const {
  const size_t index = static_cast<size_t>(id) - 1;
  if (index >= kEngineStringCount) return kMissingText;
  if (live_source_ == nullptr || !FetchedWhenNeeded(id)) return engine_[index].View();
  auto text = live_source_->Fetch(Package::kEngine, static_cast<EFI_STRING_ID>(id));
  if (!text) return kMissingText;
  live_[index] = std::move(*text);
  return live_[index].View();
}

WideView DisplayMessages::Library(LibraryString id) const {
  const size_t index = static_cast<size_t>(id) - 1;
  return index < kLibraryStringCount ? library_[index].View() : kMissingText;
}
