#include "platform/hii/config_blocks.h"

#include <cstring>

namespace hii {
namespace {

constexpr WideView kGuidStart = u"GUID=";
constexpr WideView kNextPart = u"&GUID=";
constexpr WideView kAltConfig = u"&ALTCFG=";
constexpr size_t kAltConfigDigits = 4;
constexpr CHAR16 kHexDigits[] = u"0123456789abcdef";

Result<> AppendHex(WideString& text, UINT64 value, size_t digits) {
  for (size_t i = digits; i-- > 0;) TRY(text.Append(kHexDigits[(value >> (4 * i)) & 0xF]));
  return {};
}

// The number as few digits as it needs.
Result<> AppendNumber(WideString& text, UINT64 value) {
  size_t digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  return AppendHex(text, value, digits);
}

std::optional<UINT16> ReadAltConfigId(WideView digits) {
  if (digits.size() != kAltConfigDigits) return std::nullopt;
  UINT16 id = 0;
  for (CHAR16 c : digits) {
    UINT16 value = 0;
    if (c >= u'0' && c <= u'9') {
      value = static_cast<UINT16>(c - u'0');
    } else if (c >= u'a' && c <= u'f') {
      value = static_cast<UINT16>(c - u'a' + 10);
    } else if (c >= u'A' && c <= u'F') {
      value = static_cast<UINT16>(c - u'A' + 10);
    } else {
      return std::nullopt;
    }
    id = static_cast<UINT16>(id << 4 | value);
  }
  return id;
}

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Walks the blocks of one part, each with where it begins in the whole string.
template <typename Visit>
Result<> ForEachBlock(const ConfigPart& part, size_t* fault, Visit visit) {
  ConfigStringReader reader(part.text.substr(part.blocks_start));
  for (;;) {
    const size_t at = part.start + part.blocks_start + reader.Position();
    auto block = reader.NextBlock();
    if (!block) {
      *fault = at;
      return Failure(block.error());
    }
    if (!block->has_value()) return {};
    if (const auto visited = visit(**block, at); !visited) {
      *fault = at;
      return visited;
    }
  }
}

}  // namespace

Result<Vector<ConfigPart>> SplitConfigParts(WideView text, size_t* fault) {
  Vector<ConfigPart> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(kNextPart, start);
    // A header's own "&GUID=" cannot follow it directly, so the next one ends this part.
    if (end == start) end = text.find(kNextPart, start + 1);
    ConfigPart part;
    part.start = start;
    part.text = text.substr(start, end == WideView::npos ? WideView::npos : end - start);
    if (part.text.substr(0, kGuidStart.size()) == kGuidStart) {
      ConfigStringReader reader(part.text);
      auto header = reader.ReadHeader();
      if (!header) {
        *fault = start + reader.Position();
        return Failure(header.error());
      }
      part.blocks_start = header->End;
      part.header = std::move(*header);
      if (part.text.substr(part.blocks_start, kAltConfig.size()) == kAltConfig) {
        const size_t digits_at = part.blocks_start + kAltConfig.size();
        const auto id = ReadAltConfigId(part.text.substr(digits_at, kAltConfigDigits));
        const size_t digits_end = digits_at + kAltConfigDigits;
        const bool ends = id && (digits_end == part.text.size() || part.text[digits_end] == u'&');
        if (!id || !ends) {
          *fault = start + part.blocks_start;
          return Failure(EFI_INVALID_PARAMETER);
        }
        part.alt_config = id;
        part.blocks_start = digits_at + kAltConfigDigits;
      }
    } else if (start != 0) {
      *fault = start;
      return Failure(EFI_INVALID_PARAMETER);
    }
    TRY(parts.Append(std::move(part)));
    if (end == WideView::npos) return parts;
    start = end + 1;  // past the '&'
  }
}

Result<> AppendConfigBlock(WideString& text, UINTN offset, ByteView value) {
  TRY(text.Append(u"&OFFSET="));
  TRY(AppendNumber(text, offset));
  TRY(text.Append(u"&WIDTH="));
  TRY(AppendNumber(text, value.size()));
  TRY(text.Append(u"&VALUE="));
  for (size_t i = value.size(); i-- > 0;) TRY(AppendHex(text, value[i], 2));
  return {};
}

Result<> AppendAltConfig(WideString& text, UINT16 id) {
  TRY(text.Append(kAltConfig));
  return AppendHex(text, id, kAltConfigDigits);
}

Result<WideString> BlockToConfig(WideView request, ByteView block, size_t* fault) {
  *fault = 0;
  Vector<ConfigPart> parts = TRY(SplitConfigParts(request, fault));
  const ConfigPart& part = parts[0];
  if (part.alt_config) {
    *fault = part.blocks_start;
    return Failure(EFI_INVALID_PARAMETER);
  }
  WideString config = TRY(WideString::From(part.text.substr(0, part.blocks_start)));
  TRY(ForEachBlock(part, fault, [&](const ConfigBlock& item, size_t at) -> Result<> {
    if (item.Value || item.Width == 0) return Failure(EFI_INVALID_PARAMETER);
    if (item.Offset > block.size() || item.Width > block.size() - item.Offset) {
      return Failure(EFI_DEVICE_ERROR);
    }
    // The block's OFFSET and WIDTH stay as the request wrote them.
    const size_t local = at - part.start;
    const size_t value_at = part.text.find(u'&', part.text.find(u"WIDTH=", local));
    const WideView written =
        part.text.substr(local, value_at == WideView::npos ? WideView::npos : value_at - local);
    if (!written.empty() && written[0] != u'&' && !config.empty()) TRY(config.Append(u'&'));
    TRY(config.Append(written));
    TRY(config.Append(u"&VALUE="));
    for (size_t i = item.Width; i-- > 0;) TRY(AppendHex(config, block[item.Offset + i], 2));
    return {};
  }));
  if (parts.size() > 1) {
    *fault = parts[1].start;
    return Failure(EFI_INVALID_PARAMETER);
  }
  *fault = request.size();
  return config;
}

Result<> ConfigToBlock(WideView response, MutableByteView block, size_t* needed, size_t* fault) {
  *fault = 0;
  *needed = 0;
  Vector<ConfigPart> parts = TRY(SplitConfigParts(response, fault));
  const ConfigPart& part = parts[0];
  if (part.alt_config) {
    *fault = part.blocks_start;
    return Failure(EFI_INVALID_PARAMETER);
  }
  size_t farthest = 0;
  TRY(ForEachBlock(part, fault, [&](const ConfigBlock& item, size_t) -> Result<> {
    if (!item.Value || item.Width == 0 || item.Offset > SIZE_MAX - item.Width) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    if (item.Offset + item.Width > farthest) farthest = item.Offset + item.Width;
    return {};
  }));
  if (farthest > block.size()) {
    *needed = farthest;
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  TRY(ForEachBlock(part, fault, [&](const ConfigBlock& item, size_t) -> Result<> {
    return DecodeConfigValue(*item.Value, block.subspan(item.Offset, item.Width));
  }));
  *needed = farthest;
  *fault = part.start + part.text.size();
  return {};
}

Result<WideString> FindAltConfig(WideView response, const EFI_GUID* guid,
                                 std::optional<WideView> name, std::optional<ByteView> path,
                                 std::optional<UINT16> alt_config) {
  size_t fault = 0;
  Vector<ConfigPart> parts = TRY(SplitConfigParts(response, &fault));
  for (const ConfigPart& part : parts) {
    if (!part.header || part.alt_config != alt_config) continue;
    const ConfigHeader& header = *part.header;
    if (guid != nullptr && !SameGuid(header.Guid, *guid)) continue;
    if (name && header.Name.View() != *name) continue;
    if (path &&
        (header.Path.size() != path->size() ||
         (!path->empty() && std::memcmp(header.Path.data(), path->data(), path->size()) != 0))) {
      continue;
    }
    size_t header_end = header.End;
    WideString found = TRY(WideString::From(part.text.substr(0, header_end)));
    TRY(found.Append(part.text.substr(part.blocks_start)));
    return found;
  }
  return Failure(EFI_NOT_FOUND);
}

}  // namespace hii
