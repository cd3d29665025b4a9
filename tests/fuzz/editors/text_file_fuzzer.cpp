// Any bytes as a text file for the editor, read as ASCII and as UCS-2: the lines written back are
// the bytes that were read, whatever endings they mix.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/commands/debug1/edit/text_buffer.h"

namespace {

class NoStatus final : public StatusLine {
 public:
  Result<> SetStatusText(WideView) override { return {}; }
  WideView StatusText() const override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NoStatus status;
  for (FileType type : {FileType::kAscii, FileType::kUcs2}) {
    const size_t used = type == FileType::kUcs2 ? size & ~size_t{1} : size;
    TextBuffer buffer(status, 25, 80);
    if (!buffer.ReplaceLines(ByteView(data, used), type)) continue;
    std::vector<uint8_t> written;
    if (!buffer.Encode([&](ByteView bytes) -> Result<> {
          written.insert(written.end(), bytes.begin(), bytes.end());
          return {};
        })) {
      continue;
    }
    const size_t mark = type == FileType::kUcs2 ? 2 : 0;
    if (written.size() != used + mark ||
        (used > 0 && std::memcmp(written.data() + mark, data, used) != 0)) {
      std::abort();
    }
  }
  return 0;
}
