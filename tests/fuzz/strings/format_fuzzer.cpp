// Formats and arguments from the fuzzer: the engine must stay inside every buffer, terminate what
// it writes, and write exactly the start of the text that counting measures.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/print/format.h"
#include "uefi/system_table.h"

namespace {

// Takes bytes from the front of the input; past its end every read is zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t Bytes(size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= uint64_t{Byte()} << (8 * i);
    return value;
  }
  std::string Rest() {
    std::string rest(reinterpret_cast<const char*>(data_ + at_), size_ - at_);
    at_ = size_;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

enum ArgumentKind : uint8_t {
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint32,
  kAscii,
  kWide,
  kGuid,
  kTime,
  kNull,
  kKinds
};

// Owns what the arguments point at.
struct Arguments {
  std::vector<std::string> ascii;
  std::vector<std::u16string> wide;
  std::vector<EFI_GUID> guids;
  std::vector<EFI_TIME> times;
  std::vector<PrintArgument> list;
};

void ReadArguments(Input& input, Arguments& arguments) {
  const size_t count = input.Byte() % 8;
  // Reserved up front, so that no pointer taken below moves.
  arguments.ascii.reserve(count);
  arguments.wide.reserve(count);
  arguments.guids.reserve(count);
  arguments.times.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t kind = input.Byte() % kKinds;
    switch (kind) {
      case kInt8:
        arguments.list.emplace_back(int8_t(input.Byte()));
        break;
      case kInt16:
        arguments.list.emplace_back(int16_t(input.Bytes(2)));
        break;
      case kInt32:
        arguments.list.emplace_back(int32_t(input.Bytes(4)));
        break;
      case kInt64:
        arguments.list.emplace_back(int64_t(input.Bytes(8)));
        break;
      case kUint32:
        arguments.list.emplace_back(uint32_t(input.Bytes(4)));
        break;
      case kAscii: {
        std::string text;
        for (size_t length = input.Byte() % 32; length > 0; --length) text += char(input.Byte());
        arguments.list.emplace_back(arguments.ascii.emplace_back(std::move(text)).c_str());
        break;
      }
      case kWide: {
        std::u16string text;
        for (size_t length = input.Byte() % 32; length > 0; --length) {
          text += char16_t(input.Bytes(2));
        }
        arguments.list.emplace_back(arguments.wide.emplace_back(std::move(text)).c_str());
        break;
      }
      case kGuid: {
        EFI_GUID& guid = arguments.guids.emplace_back();
        for (size_t b = 0; b < sizeof(guid); ++b)
          reinterpret_cast<uint8_t*>(&guid)[b] = input.Byte();
        arguments.list.emplace_back(&guid);
        break;
      }
      case kTime: {
        EFI_TIME& time = arguments.times.emplace_back();
        for (size_t b = 0; b < sizeof(time); ++b)
          reinterpret_cast<uint8_t*>(&time)[b] = input.Byte();
        arguments.list.emplace_back(&time);
        break;
      }
      default:
        arguments.list.emplace_back(nullptr);
        break;
    }
  }
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const uint8_t choice = input.Byte();
  const bool wide_format = (choice & 1) != 0;
  const bool wide_output = (choice & 2) != 0;
  const size_t buffer_size = input.Bytes(2) % 600;
  Arguments arguments;
  ReadArguments(input, arguments);

  // The format is the rest of the input, terminated; a UTF-16 format takes its bytes in pairs.
  std::string format_bytes = input.Rest();
  if (wide_format && format_bytes.size() % 2 != 0) format_bytes.pop_back();
  format_bytes.append(2, '\0');

  const UINT32 flags =
      (wide_format ? FormatFlags::WideFormat : 0) | (wide_output ? FormatFlags::WideOutput : 0);
  const size_t width = wide_output ? 2 : 1;
  const UINTN count =
      FormatCore(nullptr, 0, flags | FormatFlags::CountOnly, format_bytes.data(), arguments.list);

  // Exactly the buffer's size, so that the sanitizer sees any write past it.
  std::vector<uint8_t> buffer(buffer_size * width);
  const UINTN written =
      FormatCore(buffer.data(), buffer_size, flags, format_bytes.data(), arguments.list);
  if (buffer_size == 0) {
    Check(written == 0);
    return 0;
  }
  Check(written == (count < buffer_size - 1 ? count : buffer_size - 1));
  for (size_t b = 0; b < width; ++b) Check(buffer[written * width + b] == 0);

  // What a smaller buffer holds is the start of what a large enough one holds.
  constexpr UINTN kLargestCompared = 100000;
  if (count < kLargestCompared) {
    std::vector<uint8_t> whole((count + 1) * width);
    Check(FormatCore(whole.data(), count + 1, flags, format_bytes.data(), arguments.list) == count);
    Check(std::memcmp(whole.data(), buffer.data(), written * width) == 0);
  }
  return 0;
}
