// Reading the browser's records: walking its lists, and a statement seen through its opcode.
// The records are the browser's and read-only here; an opcode is read only as far as its own
// length reaches.
#pragma once

#include <cstddef>

#include "ui/display/lib/form_painter.h"
#include "ui/forms/lib/ifr_reader.h"

// The records of a list whose link lies `LinkOffset` bytes into them.
template <typename Record, size_t LinkOffset>
class RecordList {
 public:
  class Iterator {
   public:
    explicit Iterator(ListNode* node) : node_(node) {}
    Record* operator*() const {
      return reinterpret_cast<Record*>(reinterpret_cast<UINT8*>(node_) - LinkOffset);
    }
    Iterator& operator++() {
      node_ = node_->Forward;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return node_ != other.node_; }

   private:
    ListNode* node_;
  };

  explicit RecordList(const ListNode& head) : head_(const_cast<ListNode*>(&head)) {}
  Iterator begin() const { return Iterator(head_->Forward); }
  Iterator end() const { return Iterator(head_); }
  bool empty() const { return head_->Forward == head_; }
  size_t size() const {
    size_t count = 0;
    for (auto it = begin(); it != end(); ++it) ++count;
    return count;
  }

 private:
  ListNode* head_;
};

using StatementList = RecordList<PAINTER_STATEMENT, offsetof(PAINTER_STATEMENT, Link)>;
using OptionList = RecordList<PAINTER_OPTION, offsetof(PAINTER_OPTION, Link)>;
using HotKeyList = RecordList<PAINTER_HOT_KEY, offsetof(PAINTER_HOT_KEY, Link)>;

inline StatementList Statements(const PAINTER_FORM& form) {
  return StatementList(form.StatementListHead);
}
inline StatementList FormSetOpCodes(const PAINTER_FORM& form) {
  return StatementList(form.StatementListOSF);
}
inline StatementList NestedStatements(const PAINTER_STATEMENT& statement) {
  return StatementList(statement.NestStatementList);
}
inline OptionList Options(const PAINTER_STATEMENT& statement) {
  return OptionList(statement.OptionListHead);
}
inline HotKeyList HotKeys(const PAINTER_FORM& form) { return HotKeyList(form.HotKeyListHead); }

inline IfrOpView OpCodeOf(const PAINTER_STATEMENT& statement) {
  return IfrOpView::InMemory(statement.OpCode);
}
inline IfrOpView OpCodeOf(const PAINTER_OPTION& option) {
  return IfrOpView::InMemory(reinterpret_cast<const UINT8*>(option.OptionOpCode));
}

// An option's value type and value, as far as its opcode holds them.
struct OptionValue {
  UINT8 type;
  EFI_IFR_TYPE_VALUE value;
};
inline OptionValue ValueOf(const PAINTER_OPTION& option) {
  const IfrOpView opcode = OpCodeOf(option);
  OptionValue result = {opcode.U8(offsetof(EFI_IFR_ONE_OF_OPTION, Type)), {}};
  const ByteView bytes = opcode.Bytes();
  const size_t offset = offsetof(EFI_IFR_ONE_OF_OPTION, Value);
  if (bytes.size() > offset) {
    const size_t size = std::min(bytes.size() - offset, sizeof(EFI_IFR_TYPE_VALUE));
    std::memcpy(&result.value, bytes.data() + offset, size);
  }
  return result;
}
inline EFI_STRING_ID TextOf(const PAINTER_OPTION& option) {
  return OpCodeOf(option).U16(offsetof(EFI_IFR_ONE_OF_OPTION, Option));
}
