// The one reader of device paths. A path from outside (a variable, a load option, a file, a
// peer) is checked once, here, over the bytes that hold it: every node is at least a header long
// and lies inside the view, and the path ends with an end-of-entire-path node. What the reader
// hands out afterwards is known to be inside the path, so walking it can never run past its end.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

#include "base/bytes.h"
#include "uefi/device_path.h"

// One checked node: its header and data, at any alignment.
class DevicePathNode {
 public:
  UINT8 Type() const { return bytes_[0]; }
  UINT8 SubType() const { return bytes_[1]; }
  UINT16 Length() const { return static_cast<UINT16>(bytes_.size()); }
  bool Is(UINT8 type, UINT8 sub_type) const { return Type() == type && SubType() == sub_type; }
  bool IsEndOfPath() const { return Is(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE); }
  bool IsEndOfInstance() const {
    return Is(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE);
  }

  // The whole node, header included, and what follows the header.
  ByteView Bytes() const { return bytes_; }
  ByteView Data() const { return bytes_.subspan(kDevicePathHeaderSize); }

  // A copy of the node as one of the records of uefi/device_path.h, when the node is long enough
  // to hold it.
  template <typename Record>
    requires std::is_trivially_copyable_v<Record>
  std::optional<Record> As() const {
    if (bytes_.size() < sizeof(Record)) return std::nullopt;
    return LoadFrom<Record>(bytes_);
  }

 private:
  friend class DevicePathNodes;
  friend class DevicePathView;
  explicit DevicePathNode(ByteView checked) : bytes_(checked) {}

  ByteView bytes_;
};

// A run of checked nodes, walked front to back.
class DevicePathNodes {
 public:
  class Iterator {
   public:
    using value_type = DevicePathNode;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    DevicePathNode operator*() const { return DevicePathNode(rest_.first(CurrentLength())); }
    Iterator& operator++() {
      rest_ = rest_.subspan(CurrentLength());
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.rest_.size() == b.rest_.size();
    }

   private:
    friend class DevicePathNodes;
    explicit Iterator(ByteView rest) : rest_(rest) {}
    size_t CurrentLength() const { return LoadFrom<UINT16>(rest_, 2); }
    ByteView rest_;
  };

  DevicePathNodes() = default;

  Iterator begin() const { return Iterator(bytes_); }
  Iterator end() const { return Iterator(bytes_.last(0)); }
  bool empty() const { return bytes_.empty(); }
  ByteView Bytes() const { return bytes_; }

 private:
  friend class DevicePathView;
  explicit DevicePathNodes(ByteView checked) : bytes_(checked) {}

  ByteView bytes_;
};

// A complete, checked device path: its nodes and the end node that closes it.
class DevicePathView {
 public:
  // The path that `bytes` begins with; bytes after its end node are not looked at, so a caller
  // that holds a run of paths reads them one after another. EFI_INVALID_PARAMETER when a node is
  // shorter than its header, an end node is not exactly a header long or ends neither an
  // instance nor the path, or the view ends before the end-of-entire-path node.
  static Result<DevicePathView> Parse(ByteView bytes);
  // The same, but the path must fill `bytes` exactly.
  static Result<DevicePathView> ParseExact(ByteView bytes);

  // The path, end node included.
  ByteView Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  const EFI_DEVICE_PATH_PROTOCOL* get() const {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data());
  }

  // Every node before the closing end node; the end nodes between instances are among them.
  DevicePathNodes Nodes() const { return DevicePathNodes(bytes_.first(Size() - kEndSize)); }
  // True when the path has an end-of-instance node, so more than one instance.
  bool IsMultiInstance() const;

  // The instances one after another, each without the end node that closes it.
  class Instances {
   public:
    class Iterator {
     public:
      using value_type = DevicePathNodes;
      using difference_type = std::ptrdiff_t;

      Iterator() = default;
      DevicePathNodes operator*() const;
      Iterator& operator++();
      Iterator operator++(int) {
        Iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const Iterator& a, const Iterator& b) {
        return a.done_ == b.done_ && (a.done_ || a.rest_.size() == b.rest_.size());
      }

     private:
      friend class Instances;
      Iterator(ByteView rest, bool done) : rest_(rest), done_(done) {}
      size_t InstanceLength() const;  // up to the next end node
      ByteView rest_;                 // from the current instance to the closing end node
      bool done_ = true;
    };

    Iterator begin() const { return Iterator(path_, false); }
    Iterator end() const { return Iterator(path_.last(0), true); }

   private:
    friend class DevicePathView;
    explicit Instances(ByteView path) : path_(path) {}
    ByteView path_;
  };
  Instances EachInstance() const { return Instances(bytes_); }

 private:
  static constexpr size_t kEndSize = kDevicePathHeaderSize;
  explicit DevicePathView(ByteView bytes) : bytes_(bytes) {}
  ByteView bytes_;
};
