// The typed IFR writer: one emitter per opcode kind, into a buffer that grows. Static forms and
// the parts of forms built at run time are written with it alike.
//
// An emitter returns the offset of its opcode in the buffer. When the buffer cannot grow, or an
// opcode would not fit its 7-bit length, the emitter writes nothing and returns kIfrNoOffset, and
// the buffer keeps that first failure: every later emitter does nothing, and Finished() reports
// it. So a form is written straight down and checked once at the end:
//
//   auto ifr = TRY(IfrOpCodeBuffer::Create());
//   ifr.EmitFormSetOpCode(kGuid, title, help, {});
//   ifr.EmitFormOpCode(1, title);
//   ifr.EmitCheckBoxOpCode({.Prompt = p, .Help = h, .QuestionId = 1}, 0);
//   ifr.EmitEndOpCode();
//   ifr.EmitEndOpCode();
//   ByteView opcodes = TRY(ifr.Finished());
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/result.h"
#include "uefi/hii_ifr.h"

inline constexpr size_t kIfrNoOffset = SIZE_MAX;

// The question header of a question opcode.
struct IfrQuestion {
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  UINT16 VarOffset = 0;  // the offset in a buffer or EFI store, or a name/value store's name id
  UINT8 Flags = 0;       // EFI_IFR_FLAG_*
};

class IfrOpCodeBuffer {
 public:
  static constexpr size_t kInitialCapacity = 512;
  static constexpr size_t kGrowthSlack = 512;

  // An empty buffer with room for kInitialCapacity bytes.
  static Result<IfrOpCodeBuffer> Create();

  IfrOpCodeBuffer(IfrOpCodeBuffer&&) = default;
  IfrOpCodeBuffer& operator=(IfrOpCodeBuffer&&) = default;

  ByteView Bytes() const { return storage_.View().first(used_); }
  size_t Used() const { return used_; }
  size_t Capacity() const { return storage_.size(); }
  // The opcodes, or the first failure of an emitter.
  Result<ByteView> Finished() const;
  // The bytes of an opcode already written, for a caller that completes it.
  MutableByteView At(size_t offset);

  // Room for `size` more bytes at the end, zeroed. A buffer that is too small first grows to
  // its capacity + size + kGrowthSlack bytes; none when it cannot.
  std::optional<MutableByteView> ReserveOpCodeSpace(size_t size);
  // One opcode: its header, then `body`, then `extra` zero bytes for the caller to fill.
  size_t EmitOpCode(UINT8 opcode, ByteView body, size_t extra = 0, bool scope = false);
  // Opcodes built elsewhere, copied as they are.
  size_t AppendOpCodes(ByteView opcodes);

  // --- Structure ---
  size_t EmitFormSetOpCode(const EFI_GUID& guid, EFI_STRING_ID title, EFI_STRING_ID help,
                           std::span<const EFI_GUID> class_guids);
  size_t EmitFormOpCode(EFI_FORM_ID form_id, EFI_STRING_ID title);
  size_t EmitEndOpCode();
  // Label `number`: the place ReplaceFormOpCodes anchors on.
  size_t EmitLabelOpCode(UINT16 number);
  size_t EmitBannerOpCode(EFI_STRING_ID title, UINT16 line, UINT8 alignment);
  size_t EmitClassOpCode(UINT16 value);
  size_t EmitSubClassOpCode(UINT16 value);

  // --- Statements ---
  size_t EmitSubtitleOpCode(EFI_STRING_ID prompt, EFI_STRING_ID help = 0, UINT8 flags = 0,
                            bool scope = false);
  size_t EmitTextOpCode(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_STRING_ID text_two);
  size_t EmitResetButtonOpCode(EFI_STRING_ID prompt, EFI_STRING_ID help, EFI_DEFAULT_ID id);

  // --- Questions ---
  size_t EmitActionOpCode(const IfrQuestion& question, EFI_STRING_ID question_config = 0);
  // A reference to a form of this form set (15 bytes).
  size_t EmitGotoOpCode(const IfrQuestion& question, EFI_FORM_ID form_id);
  // A reference to a form of another form set (33 bytes), on another device when a device-path
  // string is given (35 bytes).
  size_t EmitGotoExOpCode(const IfrQuestion& question, EFI_FORM_ID form_id,
                          EFI_QUESTION_ID target_question, const EFI_GUID& form_set,
                          EFI_STRING_ID device_path = 0);
  // With `scope`, the opcodes that follow (a DEFAULT, say) belong to the checkbox up to an END.
  size_t EmitCheckBoxOpCode(const IfrQuestion& question, UINT8 flags, bool scope = false);
  // The size of minimum, maximum and step follows from the flags' EFI_IFR_NUMERIC_SIZE bits.
  size_t EmitNumericOpCode(const IfrQuestion& question, UINT8 flags, UINT64 minimum, UINT64 maximum,
                           UINT64 step);
  // The options (ONE_OF_OPTION opcodes of another buffer) follow, then END.
  size_t EmitOneOfOpCode(const IfrQuestion& question, UINT8 flags, UINT64 minimum, UINT64 maximum,
                         UINT64 step, const IfrOpCodeBuffer& options);
  size_t EmitOrderedListOpCode(const IfrQuestion& question, UINT8 max_containers, UINT8 flags,
                               const IfrOpCodeBuffer& options);
  size_t EmitOneOfOptionOpCode(EFI_STRING_ID text, UINT8 flags, UINT8 type,
                               const EFI_IFR_TYPE_VALUE& value);
  size_t EmitOneOfOptionOpCode(EFI_STRING_ID text, UINT8 flags, UINT8 type, UINT64 number);
  size_t EmitStringOpCode(const IfrQuestion& question, UINT8 min_size, UINT8 max_size,
                          UINT8 flags = 0);
  size_t EmitPasswordOpCode(const IfrQuestion& question, UINT16 min_size, UINT16 max_size);
  size_t EmitDateOpCode(const IfrQuestion& question, UINT8 flags);
  size_t EmitTimeOpCode(const IfrQuestion& question, UINT8 flags);

  // --- Storage and defaults ---
  size_t EmitVarStoreOpCode(EFI_VARSTORE_ID id, const EFI_GUID& guid, UINT16 size,
                            std::string_view name);
  size_t EmitVarStoreEfiOpCode(EFI_VARSTORE_ID id, const EFI_GUID& guid, UINT32 attributes,
                               UINT16 size, std::string_view name);
  size_t EmitVarStoreNameValueOpCode(EFI_VARSTORE_ID id, const EFI_GUID& guid);
  size_t EmitDefaultOpCode(EFI_DEFAULT_ID id, UINT8 type, const EFI_IFR_TYPE_VALUE& value);

  // --- Conditions (each opens a scope: an expression, the statements, then END) ---
  size_t EmitSuppressIfOpCode();
  size_t EmitGrayOutIfOpCode();
  size_t EmitDisableIfOpCode();
  size_t EmitNoSubmitIfOpCode(EFI_STRING_ID error);
  size_t EmitInconsistentIfOpCode(EFI_STRING_ID error);
  size_t EmitWarningIfOpCode(EFI_STRING_ID warning, UINT8 timeout_seconds);

  // --- Expressions ---
  size_t EmitTrueOpCode();
  size_t EmitEqIdValOpCode(EFI_QUESTION_ID question, UINT16 value);
  size_t EmitNotOpCode();
  size_t EmitOrOpCode();

  // --- Question attributes ---
  size_t EmitRefreshOpCode(UINT8 interval_seconds);

 private:
  IfrOpCodeBuffer() = default;

  template <typename Record>
  size_t EmitRecord(UINT8 opcode, const Record& record, bool scope = false) {
    return EmitOpCode(opcode, BytesOf(record).subspan(sizeof(EFI_IFR_OP_HEADER)), 0, scope);
  }
  size_t EmitNumberQuestion(UINT8 opcode, const IfrQuestion& question, UINT8 flags, UINT64 minimum,
                            UINT64 maximum, UINT64 step);
  size_t EmitGuidExtension(UINT8 extend_op, ByteView data);
  size_t EmitNamedVarStore(UINT8 opcode, ByteView head, std::string_view name);
  size_t Fail(EFI_STATUS status);

  Buffer storage_;
  size_t used_ = 0;
  EFI_STATUS status_ = EFI_SUCCESS;
};

// A forms package of these opcodes as the block that PublishPackageList takes: a 32-bit length
// counting itself, the package header, the opcodes.
Result<Buffer> FormPackageBlock(ByteView opcodes);
