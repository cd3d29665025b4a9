// A fixed-size ring of bytes: the send buffer keeps what the peer has not acknowledged, the
// receive buffer what the caller has not read.
#pragma once

#include <algorithm>
#include <cstring>

#include "base/buffer.h"

namespace tcp {

class ByteRing {
 public:
  Result<> Allocate(size_t capacity) {
    storage_ = TRY(Buffer::Allocate(capacity));
    start_ = size_ = 0;
    return {};
  }
  size_t Size() const { return size_; }
  size_t Free() const { return storage_.size() - size_; }
  size_t Capacity() const { return storage_.size(); }

  // Appends as much of `bytes` as fits; the count taken.
  size_t Append(ByteView bytes) {
    const size_t count = std::min(bytes.size(), Free());
    for (size_t done = 0; done < count;) {
      const size_t at = (start_ + size_ + done) % storage_.size();
      const size_t run = std::min(count - done, storage_.size() - at);
      std::memcpy(storage_.data() + at, bytes.data() + done, run);
      done += run;
    }
    size_ += count;
    return count;
  }
  // Copies bytes from `offset` on into `out`; the count copied.
  size_t Copy(size_t offset, MutableByteView out) const {
    if (offset >= size_) return 0;
    const size_t count = std::min(out.size(), size_ - offset);
    for (size_t done = 0; done < count;) {
      const size_t at = (start_ + offset + done) % storage_.size();
      const size_t run = std::min(count - done, storage_.size() - at);
      std::memcpy(out.data() + done, storage_.data() + at, run);
      done += run;
    }
    return count;
  }
  void Drop(size_t count) {
    count = std::min(count, size_);
    start_ = size_ == count ? 0 : (start_ + count) % storage_.size();
    size_ -= count;
  }

 private:
  Buffer storage_;
  size_t start_ = 0, size_ = 0;
};

}  // namespace tcp
