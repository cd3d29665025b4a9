#include "platform/device_path_text/device_path_text.h"

#include <cstring>

#include "platform/device_path_text/node_forms.h"

namespace dptext {
namespace {

// A node text is "Name(arguments)" with no other parentheses, or a bare file name.
bool HasOneArgumentList(WideView text) {
  const size_t open = text.find(u'(');
  if (open == WideView::npos) return text.find(u')') == WideView::npos;
  return open != 0 && text.back() == u')' && text.find(u'(', open + 1) == WideView::npos &&
         text.find(u')') == text.size() - 1;
}

// The node whose bytes the text gives back exactly.
bool ReadsBackAs(WideView text, ByteView node) {
  if (!HasOneArgumentList(text)) return false;
  const auto parsed = NodeFromText(text);
  return parsed && parsed->size() == node.size() &&
         std::memcmp(parsed->data(), node.data(), node.size()) == 0;
}

void AppendNode(const DevicePathNode& node, bool display_only, bool shortcuts, TextBuilder& out) {
  TextBuilder full;
  const bool named = node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)
                         ? AppendFilePath(node, full)
                         : AppendNamedForm(node, {false, shortcuts}, full);
  if (!named || full.failed() || !ReadsBackAs(full.View(), node.Bytes())) {
    AppendGenericForm(node, out);
    return;
  }
  if (!display_only) {
    out.Add(full.View());
    return;
  }
  if (node.Is(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    AppendFilePath(node, out);
  } else {
    AppendNamedForm(node, {true, shortcuts}, out);
  }
}

// Splits at the separators outside parentheses: '/' between nodes, ',' between instances.
template <typename OnNode, typename OnInstanceEnd>
Result<> ForEachPart(WideView text, OnNode on_node, OnInstanceEnd on_instance_end) {
  size_t depth = 0;
  size_t start = 0;
  for (size_t at = 0; at <= text.size(); ++at) {
    const CHAR16 c = at < text.size() ? text[at] : u'/';
    if (c == u'(') ++depth;
    if (c == u')') {
      if (depth == 0) return Failure(EFI_INVALID_PARAMETER);
      --depth;
    }
    if (depth != 0 || (c != u'/' && c != u',')) continue;
    if (at > start) TRY(on_node(text.substr(start, at - start)));
    if (c == u',' && at < text.size()) TRY(on_instance_end());
    start = at + 1;
  }
  if (depth != 0) return Failure(EFI_INVALID_PARAMETER);
  return {};
}

constexpr uint8_t kEndOfInstance[] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};

}  // namespace

Result<WideString> NodeToText(const DevicePathNode& node, bool display_only, bool shortcuts) {
  TextBuilder out;
  if (node.IsEndOfInstance()) {
    out.Add(u',');
  } else if (!node.IsEndOfPath()) {
    AppendNode(node, display_only, shortcuts, out);
  }
  return out.Finish();
}

Result<WideString> PathToText(DevicePathView path, bool display_only, bool shortcuts) {
  TextBuilder out;
  bool after_node = false;
  for (const DevicePathNode node : path.Nodes()) {
    if (node.IsEndOfInstance()) {
      out.Add(u',');
      after_node = false;
      continue;
    }
    if (after_node) out.Add(u'/');
    AppendNode(node, display_only, shortcuts, out);
    after_node = true;
  }
  return out.Finish();
}

Result<Buffer> NodeFromText(WideView text) {
  const size_t open = text.find(u'(');
  if (open == WideView::npos) return ParseFilePath(text);
  if (open == 0 || text.back() != u')') return Failure(EFI_INVALID_PARAMETER);
  const auto arguments = Arguments::Split(text.substr(open + 1, text.size() - open - 2));
  if (!arguments) return Failure(EFI_INVALID_PARAMETER);
  auto parsed = ParseNamedForm(text.substr(0, open), *arguments);
  if (!parsed) return Failure(EFI_INVALID_PARAMETER);
  return static_cast<Result<Buffer>&&>(*parsed);
}

Result<OwnedDevicePath> PathFromText(WideView text) {
  Vector<uint8_t> nodes;
  auto append = [&](ByteView bytes) -> Result<> {
    TRY(nodes.Reserve(nodes.size() + bytes.size()));
    for (const uint8_t byte : bytes) TRY(nodes.Append(byte));
    return {};
  };
  auto on_node = [&](WideView part) -> Result<> {
    const Buffer node = TRY(NodeFromText(part));
    // End nodes come only from the separators.
    if (node[0] == END_DEVICE_PATH_TYPE) return Failure(EFI_INVALID_PARAMETER);
    return append(node.View());
  };
  auto on_instance_end = [&]() { return append(ByteView(kEndOfInstance, sizeof(kEndOfInstance))); };
  TRY(ForEachPart(text, on_node, on_instance_end));
  return OwnedDevicePath::FromNodes(ByteView(nodes.data(), nodes.size()));
}

}  // namespace dptext
