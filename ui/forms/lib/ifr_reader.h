// The one reader of HII forms: package lists, the packages in them, and the IFR opcodes of a
// forms package. Package lists come from other modules and from files, so each length is checked
// where it is read: a package lies inside its list, an opcode inside its package, an END never
// closes a scope that was not opened, and every scope is closed by the package's end. What the
// reader hands out lies inside the bytes it was given.
#pragma once

#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "uefi/hii.h"
#include "uefi/hii_ifr.h"

// What the readers answer for bytes that are not a well-formed package or form.
inline constexpr EFI_STATUS kDamagedFormStatus = EFI_VOLUME_CORRUPTED;

// --- One opcode -----------------------------------------------------------------------------

// An opcode as the bytes its own length gives. A field that lies past that length reads as 0, so
// a short opcode never makes a reader look beyond it; Has() tells whether a field is there.
class IfrOpView {
 public:
  IfrOpView() = default;
  // `bytes` starts at the opcode header; the view ends where the opcode's length says, or where
  // the bytes end, whichever is first.
  explicit IfrOpView(ByteView bytes);
  // An opcode in memory handed over by a peer of this firmware (the form browser), whose header
  // gives its length.
  static IfrOpView InMemory(const UINT8* opcode);

  bool Valid() const { return bytes_.size() >= sizeof(EFI_IFR_OP_HEADER); }
  UINT8 OpCode() const { return Valid() ? bytes_[0] : 0; }
  UINT8 Length() const { return static_cast<UINT8>(bytes_.size()); }
  bool Scope() const { return Valid() && (bytes_[1] & kScopeBit) != 0; }
  ByteView Bytes() const { return bytes_; }

  bool Has(size_t offset, size_t size) const { return offset + size <= bytes_.size(); }
  template <typename T>
    requires std::is_trivially_copyable_v<T>
  T Field(size_t offset) const {
    if (!Has(offset, sizeof(T))) return T{};
    return LoadFrom<T>(bytes_, offset);
  }
  UINT8 U8(size_t offset) const { return Field<UINT8>(offset); }
  UINT16 U16(size_t offset) const { return Field<UINT16>(offset); }

  // The statement and question heads: the prompt at byte 2 and the help at byte 4; a question
  // header is there when the opcode holds all of it.
  EFI_STRING_ID Prompt() const { return U16(offsetof(EFI_IFR_SUBTITLE, Statement.Prompt)); }
  EFI_STRING_ID Help() const { return U16(offsetof(EFI_IFR_SUBTITLE, Statement.Help)); }
  bool HasQuestionHeader() const { return Length() >= kQuestionHeadSize; }
  EFI_QUESTION_ID QuestionId() const {
    return HasQuestionHeader() ? U16(offsetof(EFI_IFR_CHECKBOX, Question.QuestionId)) : 0;
  }
  UINT8 QuestionFlags() const {
    return HasQuestionHeader() ? U8(offsetof(EFI_IFR_CHECKBOX, Question.Flags)) : 0;
  }

  friend bool operator==(const IfrOpView& a, const IfrOpView& b);

 private:
  static constexpr UINT8 kScopeBit = 0x80;
  static constexpr UINT8 kLengthMask = 0x7F;
  static constexpr size_t kQuestionHeadSize = offsetof(EFI_IFR_CHECKBOX, Flags);

  ByteView bytes_;
};

// --- The opcodes of a forms package ---------------------------------------------------------

// Walks opcodes front to back. Next() refuses an opcode shorter than its header or longer than
// what is left, and an END at depth 0; Finish() refuses a scope left open.
class IfrReader {
 public:
  explicit IfrReader(ByteView opcodes) : reader_(opcodes, kDamagedFormStatus) {}

  // The next opcode, or none at the end.
  Result<std::optional<IfrOpView>> Next();
  Result<> Finish() const;

  // The offset of the next opcode from the start of the run, and the scopes open before it.
  size_t Offset() const { return reader_.Offset(); }
  size_t Depth() const { return depth_; }

 private:
  ByteReader reader_;
  size_t depth_ = 0;
};

// Every opcode of a run, checked whole before anything is used.
Result<> CheckIfrOpCodes(ByteView opcodes);

// --- Typed opcodes --------------------------------------------------------------------------

struct IfrFormSetView {
  EFI_GUID Guid;
  EFI_STRING_ID Title;
  EFI_STRING_ID Help;
  std::span<const UINT8> ClassGuidBytes;  // 16 bytes per class GUID
  size_t ClassGuidCount() const { return ClassGuidBytes.size() / sizeof(EFI_GUID); }
  EFI_GUID ClassGuid(size_t index) const {
    return LoadFrom<EFI_GUID>(ClassGuidBytes, index * sizeof(EFI_GUID));
  }
  bool HasClass(const EFI_GUID& guid) const;
};
// A FORM_SET opcode; its class GUIDs must lie inside it.
Result<IfrFormSetView> ReadFormSet(const IfrOpView& opcode);

// The form id of a FORM or FORM_MAP opcode.
Result<EFI_FORM_ID> ReadFormId(const IfrOpView& opcode);

// A GUID opcode: its GUID and the bytes after it.
struct IfrGuidView {
  EFI_GUID Guid;
  ByteView Data;
};
Result<IfrGuidView> ReadGuidOp(const IfrOpView& opcode);

// --- Package lists --------------------------------------------------------------------------

struct HiiPackageView {
  UINT8 Type;
  ByteView Bytes;  // the whole package, header included
  ByteView Body() const { return Bytes.subspan(sizeof(EFI_HII_PACKAGE_HEADER)); }
};

// A package list: the header's length lies inside the bytes (what follows it is not looked at),
// packages fill it exactly, and the end package is the last of them.
class HiiPackageListReader {
 public:
  static Result<HiiPackageListReader> Open(ByteView bytes);

  const EFI_GUID& Guid() const { return guid_; }
  // The list as its header gives it.
  ByteView Bytes() const { return list_; }
  // The packages before the end package, in order.
  Result<std::optional<HiiPackageView>> Next();

 private:
  HiiPackageListReader(ByteView list, const EFI_GUID& guid)
      : list_(list),
        guid_(guid),
        reader_(list.subspan(sizeof(EFI_HII_PACKAGE_LIST_HEADER)), kDamagedFormStatus) {}

  ByteView list_;
  EFI_GUID guid_;
  ByteReader reader_;
  bool ended_ = false;
};
