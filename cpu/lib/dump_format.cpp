#include "cpu/lib/dump_format.h"

namespace cpu {
namespace {

class LineWriter {
 public:
  explicit LineWriter(std::span<char> out) : out_(out) {
    if (!out_.empty()) out_[0] = 0;
  }
  void Put(char c) {
    if (out_.empty()) return;
    if (length_ + 1 < out_.size()) out_[length_++] = c;
    out_[length_] = 0;
  }
  size_t Length() const { return length_; }

 private:
  std::span<char> out_;
  size_t length_ = 0;
};

}  // namespace

size_t FormatDumpLine(std::span<char> out, std::string_view format,
                      std::span<const DumpValue> values) {
  LineWriter line(out);
  auto next = values.begin();
  for (size_t at = 0; at < format.size(); ++at) {
    const char c = format[at];
    if (c == '\n') {
      line.Put('\r');
      line.Put('\n');
      continue;
    }
    if (c != '%') {
      line.Put(c);
      continue;
    }
    bool zero = false, wide = false;
    size_t width = 0;
    ++at;
    if (at < format.size() && format[at] == '0') {
      zero = true;
      ++at;
    }
    while (at < format.size() && format[at] >= '0' && format[at] <= '9') {
      width = width * 10 + static_cast<size_t>(format[at++] - '0');
    }
    if (at < format.size() && (format[at] == 'l' || format[at] == 'L')) {
      wide = true;
      ++at;
    }
    if (at >= format.size()) break;
    const char type = format[at];
    const DumpValue value = next != values.end() ? *next++ : DumpValue(uint64_t{0});
    if (type == 'a') {
      for (const char* text = value.text ? value.text : "<null string>"; *text; ++text) {
        line.Put(*text);
      }
      continue;
    }
    if (type != 'x' && type != 'X' && type != 'p') {
      line.Put(type);
      continue;
    }
    // Numbers are 32-bit unless "l" is given; a pointer has the build's width.
    uint64_t number = value.number;
    if (type == 'p' ? sizeof(void*) == 4 : !wide) number &= 0xFFFFFFFF;
    if (type == 'X') zero = true;
    char digits[16];
    size_t count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[number & 0xF];
      number >>= 4;
    } while (number != 0);
    for (size_t pad = count; pad < width; ++pad) line.Put(zero ? '0' : ' ');
    while (count > 0) line.Put(digits[--count]);
  }
  return line.Length();
}

}  // namespace cpu
