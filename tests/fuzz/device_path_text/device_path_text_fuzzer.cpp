// Device paths to text and back. Bytes that read as a path must print as a text that reads back
// as exactly those bytes (so no two paths share a text), and must print in the display-only and
// shortcut forms without harm; bytes taken as UTF-16 text that read as a path must print and read
// back as the same path.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/device_path_text/device_path_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(ByteView a, ByteView b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

void PathThroughText(ByteView bytes) {
  const auto path = DevicePathView::Parse(bytes);
  if (!path) return;
  for (const bool shortcuts : {false, true}) {
    const auto text = dptext::PathToText(*path, false, shortcuts);
    if (!text) continue;  // memory ran out
    const auto back = dptext::PathFromText(text->View());
    Check(back.has_value() && Same(back->Bytes(), path->Bytes()));
    (void)dptext::PathToText(*path, true, shortcuts);
  }
  for (const DevicePathNode node : path->Nodes()) (void)dptext::NodeToText(node, true, true);
}

void TextThroughPath(ByteView bytes) {
  std::vector<char16_t> text(bytes.size() / 2);
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  const auto path = dptext::PathFromText(WideView(text.data(), text.size()));
  (void)dptext::NodeFromText(WideView(text.data(), text.size()));
  if (!path) return;
  const auto printed = dptext::PathToText(path->View(), false, true);
  if (!printed) return;
  const auto again = dptext::PathFromText(printed->View());
  Check(again.has_value() && Same(again->Bytes(), path->Bytes()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] & 1) {
    TextThroughPath(rest);
  } else {
    PathThroughText(rest);
  }
  return 0;
}
