#include "ui/forms/explorer/file_names.h"

#include "base/device_path/device_path.h"
#include "uefi/device_path.h"

namespace {

constexpr CHAR16 kSeparator = u'\\';

CHAR16 Lower(CHAR16 c) { return c >= u'A' && c <= u'Z' ? static_cast<CHAR16>(c - u'A' + u'a') : c; }

}  // namespace

Result<WideString> ToLowerWide(WideView text) {
  WideString lower;
  TRY(lower.Reserve(text.size()));
  for (CHAR16 c : text) TRY(lower.Append(Lower(c)));
  return lower;
}

Result<WideString> AppendFileName(WideView path, WideView name) {
  WideString joined = TRY(WideString::From(path));
  if (path != WideView(u"\\")) TRY(joined.Append(kSeparator));
  TRY(joined.Append(name));

  // Normalised from the left; what is written never passes what is read.
  CHAR16* text = joined.data();
  const size_t length = joined.size();
  size_t out = 0;
  for (size_t in = 0; in < length;) {
    const WideView rest(text + in, length - in);
    if (rest.starts_with(u"\\.\\")) {
      in += 2;  // the second backslash starts the next component
      continue;
    }
    if (rest.starts_with(u"\\..\\")) {
      // Back to the backslash in front of the component before, which the next one replaces.
      while (out > 0 && text[out - 1] != kSeparator) --out;
      if (out > 0) --out;
      in += 3;
      continue;
    }
    text[out++] = text[in++];
  }
  joined.Truncate(out);
  return joined;
}

WideView FileNameOfPath(WideView path_text) {
  const size_t last = path_text.rfind(kSeparator);
  return last == WideView::npos ? path_text : path_text.substr(last + 1);
}

bool PassesFileFilter(WideView name, WideView filter) {
  if (filter.empty()) return true;
  const size_t dot = name.rfind(u'.');
  if (dot == WideView::npos || dot == 0) return true;
  const WideView extension = name.substr(dot);
  // The filter is lower case; the extension is compared lower-cased, character by character.
  for (size_t at = 0; at + extension.size() <= filter.size(); ++at) {
    size_t i = 0;
    while (i < extension.size() && Lower(extension[i]) == filter[at + i]) ++i;
    if (i == extension.size()) return true;
  }
  return false;
}

Result<WideString> FileNameOfDevicePath(DevicePathView path) {
  if (const Pooled<CHAR16> text = DevicePathAsText(path.get(), false, false)) {
    return WideString::From(FileNameOfPath(ViewOf(text.get())));
  }
  WideView last;
  for (const DevicePathNode node : path.Nodes()) {
    if (!node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) continue;
    const ByteView data = node.Data();
    const auto* units = reinterpret_cast<const CHAR16*>(data.data());
    size_t length = 0;
    while (length < data.size() / sizeof(CHAR16) && units[length] != 0) ++length;
    last = WideView(units, length);
  }
  return WideString::From(FileNameOfPath(last));
}
