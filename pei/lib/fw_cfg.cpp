#include "pei/lib/fw_cfg.h"

#include <bit>
#include <cstring>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/hardware.h"
#include "pei/lib/fw_cfg_dma.h"
#include "pei/lib/memory_encryption.h"
#include "pei/lib/port_io.h"

namespace pei {
namespace {

constexpr uint32_t kSignatureQemu = 0x554D4551;  // "QEMU" read as a little-endian dword
constexpr uint32_t kFeatureDma = 1u << 1;

constexpr size_t kDirectoryNameSize = 56;
// Items are numbered in 16 bits, so no directory can name more distinct items than this; a
// larger count from the device would only keep the walk going through zeros.
constexpr uint32_t kDirectoryEntryLimit = 0x10000;

constexpr size_t kNumberTextCapacity = 23;   // 20 digits, NUL and a CR LF
constexpr size_t kBooleanTextCapacity = 11;  // "disabled", NUL and a CR LF

constexpr std::string_view kFwCfgTrueWords[] = {"true", "yes", "y", "enable", "enabled", "1"};
constexpr std::string_view kFwCfgFalseWords[] = {"false", "no", "n", "disable", "disabled", "0"};

// The text of `text` up to its NUL, as the C string it is. A loop, because the firmware has no
// memchr.
std::string_view UpToNul(std::span<const char> text) {
  size_t length = 0;
  while (length < text.size() && text[length] != 0) ++length;
  return {text.data(), length};
}

// Removes one CR LF or LF in front of the NUL; `length` counts the NUL.
size_t FwCfgTrimLineEnd(std::span<char> text, size_t length) {
  if (length >= 3 && text[length - 3] == '\r' && text[length - 2] == '\n') {
    text[length - 3] = 0;
    return length - 2;
  }
  if (length >= 2 && text[length - 2] == '\n') {
    text[length - 2] = 0;
    return length - 1;
  }
  return length;
}

struct ParsedDecimal {
  uint64_t value;
  size_t end;  // position of the first character that is not part of the number
};

// Blanks and tabs, then leading zeros, then digits in base 10; a text without a digit ends at
// its start. EFI_UNSUPPORTED when the value passes 64 bits.
Result<ParsedDecimal> AsciiDecimalToUint64(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  const size_t digits_start = at;
  uint64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    if (value > (~uint64_t{0} - digit) / 10) return Failure(EFI_UNSUPPORTED);
    value = value * 10 + digit;
  }
  return ParsedDecimal{value, at == digits_start ? 0 : at};
}

char ToUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool AsciiCaselessEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  }
  return true;
}

bool InWords(std::span<const std::string_view> words, std::string_view text) {
  for (auto word : words) {
    if (AsciiCaselessEqual(word, text)) return true;
  }
  return false;
}

// The device's features, or 0 when there is no device.
uint32_t DetectFeatures() {
  const FwCfgState ports = {.available = true};
  FwCfgChooseItem(kFwCfgSignatureItem);
  const uint32_t signature = FwCfgReadDword(ports);
  FwCfgChooseItem(kFwCfgFeatureItem);
  const uint32_t features = FwCfgReadDword(ports);
  return signature == kSignatureQemu ? features : 0;
}

}  // namespace

FwCfgState FwCfgDetect() {
  const uint32_t features = DetectFeatures();
  if (features == 0) return {};
  return {.available = true,
          .dma_usable = (features & kFeatureDma) != 0 && !ReadSevStatus().sev_enabled};
}

Result<FwCfgState> FwCfgDetectWithMapping(DMA_MAPPING_PROTOCOL* (*locate_mapping)()) {
  const uint32_t features = DetectFeatures();
  if (features == 0) return FwCfgState{};
  FwCfgState state = {.available = true, .dma_usable = (features & kFeatureDma) != 0};
  if (state.dma_usable && ReadSevStatus().sev_enabled) {
    state.dma_mapping = locate_mapping();
    if (state.dma_mapping == nullptr) return Failure(EFI_NOT_FOUND);
  }
  return state;
}

void FwCfgChooseItem(uint16_t item) { hw::Out16(kFwCfgSelectorPort, item); }

void FwCfgReadInto(const FwCfgState& state, std::span<uint8_t> buffer) {
  if (!state.available) {
    std::memset(buffer.data(), 0, buffer.size());
  } else if (state.dma_usable && buffer.size() <= UINT32_MAX) {
    if (buffer.empty()) return;
    if (!FwCfgDmaRequest(state.dma_mapping, kFwCfgDmaControlRead,
                         static_cast<uint32_t>(buffer.size()), {buffer.data(), true})) {
      std::memset(buffer.data(), 0, buffer.size());
    }
  } else {
    PortInBytes(kFwCfgDataPort, buffer.size(), buffer.data());
  }
}

uint16_t FwCfgReadWord(const FwCfgState& state) {
  uint16_t value;
  FwCfgReadInto(state, MutableBytesOf(value));
  return value;
}

uint32_t FwCfgReadDword(const FwCfgState& state) {
  uint32_t value;
  FwCfgReadInto(state, MutableBytesOf(value));
  return value;
}

Result<> FwCfgWriteItem(const FwCfgState& state, uint16_t item, uint32_t offset,
                        std::span<const uint8_t> bytes) {
  if (!state.available || !state.dma_usable || bytes.size() > UINT32_MAX) {
    return Failure(EFI_UNSUPPORTED);
  }
  const uint32_t select = (uint32_t{item} << 16) | kFwCfgDmaControlSelect;
  if (!FwCfgDmaRequest(state.dma_mapping, select | kFwCfgDmaControlSkip, offset, {}) ||
      !FwCfgDmaRequest(state.dma_mapping, kFwCfgDmaControlWrite,
                       static_cast<uint32_t>(bytes.size()),
                       {const_cast<uint8_t*>(bytes.data()), false})) {
    return Failure(EFI_DEVICE_ERROR);
  }
  return {};
}

Result<FwCfgFile> FwCfgLookupItem(const FwCfgState& state, std::string_view name) {
  if (!state.available) return Failure(EFI_UNSUPPORTED);
  FwCfgChooseItem(kFwCfgDirectoryItem);
  const uint32_t count = std::byteswap(FwCfgReadDword(state));
  for (uint32_t entry = 0; entry < count && entry < kDirectoryEntryLimit; ++entry) {
    const uint32_t size = std::byteswap(FwCfgReadDword(state));
    const uint16_t item = std::byteswap(FwCfgReadWord(state));
    FwCfgReadWord(state);  // reserved
    char entry_name[kDirectoryNameSize];
    FwCfgReadInto(state, MutableBytesOf(entry_name));
    if (UpToNul(entry_name) == name) return FwCfgFile{item, size};
  }
  return Failure(EFI_NOT_FOUND);
}

Result<Buffer> FwCfgReadFile(const FwCfgState& state, std::string_view name) {
  const FwCfgFile file = TRY(FwCfgLookupItem(state, name));
  Buffer contents = TRY(Buffer::Allocate(static_cast<size_t>(file.size)));
  FwCfgChooseItem(file.item);
  FwCfgReadInto(state, contents.MutableView());
  return contents;
}

Result<size_t> FwCfgFetchText(const FwCfgState& state, std::string_view name,
                              std::span<char> buffer) {
  const FwCfgFile file = TRY(FwCfgLookupItem(state, name));
  if (file.size > buffer.size()) return Failure(EFI_PROTOCOL_ERROR);
  const auto size = static_cast<size_t>(file.size);
  FwCfgChooseItem(file.item);
  FwCfgReadInto(state, {reinterpret_cast<uint8_t*>(buffer.data()), size});
  if (size != 0 && buffer[size - 1] == 0) return size;
  if (size == buffer.size()) return Failure(EFI_PROTOCOL_ERROR);
  buffer[size] = 0;
  return size + 1;
}

Result<uint32_t> FwCfgTextToUint32(const FwCfgState& state, std::string_view name) {
  if (!state.available) return Failure(EFI_UNSUPPORTED);
  char text[kNumberTextCapacity];
  const size_t length = FwCfgTrimLineEnd(text, TRY(FwCfgFetchText(state, name, text)));
  const std::string_view number = UpToNul({text, length});
  const ParsedDecimal parsed = TRY(AsciiDecimalToUint64(number));
  if (parsed.end == 0 || parsed.end != number.size() || parsed.value > UINT32_MAX) {
    return Failure(EFI_PROTOCOL_ERROR);
  }
  return static_cast<uint32_t>(parsed.value);
}

Result<bool> FwCfgTextToBool(const FwCfgState& state, std::string_view name) {
  if (!state.available) return Failure(EFI_UNSUPPORTED);
  char text[kBooleanTextCapacity];
  const size_t length = FwCfgTrimLineEnd(text, TRY(FwCfgFetchText(state, name, text)));
  const std::string_view word = UpToNul({text, length});
  if (InWords(kFwCfgTrueWords, word)) return true;
  if (InWords(kFwCfgFalseWords, word)) return false;
  return Failure(EFI_PROTOCOL_ERROR);
}

}  // namespace pei
