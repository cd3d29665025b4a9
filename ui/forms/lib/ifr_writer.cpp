#include "ui/forms/lib/ifr_writer.h"

#include <cstring>

#include "ui/forms/lib/ifr_extensions.h"

namespace {

constexpr size_t kMaxOpCodeLength = 0x7F;
constexpr UINT8 kScopeBit = 0x80;

EFI_IFR_QUESTION_HEADER QuestionHeader(const IfrQuestion& question) {
  return {{question.Prompt, question.Help},
          question.QuestionId,
          question.VarStoreId,
          question.VarOffset,
          question.Flags};
}

// The bytes of a number of the size a numeric or one-of question's flags give.
void PutNumber(UINT8* at, UINT8 size, UINT64 value) {
  for (UINT8 i = 0; i < size; ++i) at[i] = static_cast<UINT8>(value >> (8 * i));
}

}  // namespace

Result<IfrOpCodeBuffer> IfrOpCodeBuffer::Create() {
  IfrOpCodeBuffer buffer;
  buffer.storage_ = TRY(Buffer::Zeroed(kInitialCapacity));
  return buffer;
}

Result<ByteView> IfrOpCodeBuffer::Finished() const {
  if (EFI_ERROR(status_)) return Failure(status_);
  return Bytes();
}

MutableByteView IfrOpCodeBuffer::At(size_t offset) {
  if (offset >= used_) return {};
  return storage_.MutableView().subspan(offset, used_ - offset);
}

size_t IfrOpCodeBuffer::Fail(EFI_STATUS status) {
  if (!EFI_ERROR(status_)) status_ = status;
  return kIfrNoOffset;
}

std::optional<MutableByteView> IfrOpCodeBuffer::ReserveOpCodeSpace(size_t size) {
  if (EFI_ERROR(status_)) return std::nullopt;
  if (storage_.size() - used_ < size) {
    auto grown = Buffer::Zeroed(storage_.size() + size + kGrowthSlack);
    if (!grown) {
      Fail(grown.error());
      return std::nullopt;
    }
    if (used_ != 0) std::memcpy(grown->data(), storage_.data(), used_);
    storage_ = std::move(*grown);
  }
  const MutableByteView space = storage_.MutableView().subspan(used_, size);
  std::memset(space.data(), 0, size);
  used_ += size;
  return space;
}

size_t IfrOpCodeBuffer::EmitOpCode(UINT8 opcode, ByteView body, size_t extra, bool scope) {
  const size_t length = sizeof(EFI_IFR_OP_HEADER) + body.size() + extra;
  if (length > kMaxOpCodeLength) return Fail(EFI_INVALID_PARAMETER);
  const size_t offset = used_;
  const auto space = ReserveOpCodeSpace(length);
  if (!space) return kIfrNoOffset;
  (*space)[0] = opcode;
  (*space)[1] = static_cast<UINT8>(length | (scope ? kScopeBit : 0));
  if (!body.empty())
    std::memcpy(space->data() + sizeof(EFI_IFR_OP_HEADER), body.data(), body.size());
  return offset;
}

size_t IfrOpCodeBuffer::AppendOpCodes(ByteView opcodes) {
  const size_t offset = used_;
  const auto space = ReserveOpCodeSpace(opcodes.size());
  if (!space) return kIfrNoOffset;
  if (!opcodes.empty()) std::memcpy(space->data(), opcodes.data(), opcodes.size());
  return offset;
}

// --- Structure ---

size_t IfrOpCodeBuffer::EmitFormSetOpCode(const EFI_GUID& guid, EFI_STRING_ID title,
                                          EFI_STRING_ID help,
                                          std::span<const EFI_GUID> class_guids) {
  if (class_guids.size() > EFI_IFR_FORM_SET_CLASS_GUID_COUNT) return Fail(EFI_INVALID_PARAMETER);
  EFI_IFR_FORM_SET head = {};
  head.Guid = guid;
  head.FormSetTitle = title;
  head.Help = help;
  head.Flags = static_cast<UINT8>(class_guids.size());
  const size_t classes_size = class_guids.size() * sizeof(EFI_GUID);
  const size_t offset = EmitOpCode(
      EFI_IFR_FORM_SET_OP, BytesOf(head).subspan(sizeof(EFI_IFR_OP_HEADER)), classes_size, true);
  if (offset == kIfrNoOffset) return offset;
  if (classes_size != 0) {
    std::memcpy(At(offset).data() + sizeof(head), class_guids.data(), classes_size);
  }
  return offset;
}

size_t IfrOpCodeBuffer::EmitFormOpCode(EFI_FORM_ID form_id, EFI_STRING_ID title) {
  return EmitRecord(EFI_IFR_FORM_OP, EFI_IFR_FORM{{}, form_id, title}, true);
}

size_t IfrOpCodeBuffer::EmitEndOpCode() { return EmitOpCode(EFI_IFR_END_OP, {}); }

size_t IfrOpCodeBuffer::EmitGuidExtension(UINT8 extend_op, ByteView data) {
  UINT8 body[sizeof(EFI_GUID) + 1 + 8] = {};
  if (data.size() > sizeof(body) - sizeof(EFI_GUID) - 1) return Fail(EFI_INVALID_PARAMETER);
  std::memcpy(body, &kIfrLabelGuid, sizeof(EFI_GUID));
  body[sizeof(EFI_GUID)] = extend_op;
  if (!data.empty()) std::memcpy(body + sizeof(EFI_GUID) + 1, data.data(), data.size());
  return EmitOpCode(EFI_IFR_GUID_OP, ByteView(body, sizeof(EFI_GUID) + 1 + data.size()));
}

size_t IfrOpCodeBuffer::EmitLabelOpCode(UINT16 number) {
  return EmitGuidExtension(kIfrExtendLabel, BytesOf(number));
}

size_t IfrOpCodeBuffer::EmitBannerOpCode(EFI_STRING_ID title, UINT16 line, UINT8 alignment) {
  const UINT8 data[] = {static_cast<UINT8>(title), static_cast<UINT8>(title >> 8),
                        static_cast<UINT8>(line), static_cast<UINT8>(line >> 8), alignment};
  return EmitGuidExtension(kIfrExtendBanner, data);
}

size_t IfrOpCodeBuffer::EmitClassOpCode(UINT16 value) {
  return EmitGuidExtension(kIfrExtendClass, BytesOf(value));
}

size_t IfrOpCodeBuffer::EmitSubClassOpCode(UINT16 value) {
  return EmitGuidExtension(kIfrExtendSubClass, BytesOf(value));
}

// --- Statements ---

size_t IfrOpCodeBuffer::EmitSubtitleOpCode(EFI_STRING_ID prompt, EFI_STRING_ID help, UINT8 flags,
                                           bool scope) {
  return EmitRecord(EFI_IFR_SUBTITLE_OP, EFI_IFR_SUBTITLE{{}, {prompt, help}, flags}, scope);
}

size_t IfrOpCodeBuffer::EmitTextOpCode(EFI_STRING_ID prompt, EFI_STRING_ID help,
                                       EFI_STRING_ID text_two) {
  return EmitRecord(EFI_IFR_TEXT_OP, EFI_IFR_TEXT{{}, {prompt, help}, text_two});
}

size_t IfrOpCodeBuffer::EmitResetButtonOpCode(EFI_STRING_ID prompt, EFI_STRING_ID help,
                                              EFI_DEFAULT_ID id) {
  return EmitRecord(EFI_IFR_RESET_BUTTON_OP, EFI_IFR_RESET_BUTTON{{}, {prompt, help}, id});
}

// --- Questions ---

size_t IfrOpCodeBuffer::EmitActionOpCode(const IfrQuestion& question,
                                         EFI_STRING_ID question_config) {
  return EmitRecord(EFI_IFR_ACTION_OP,
                    EFI_IFR_ACTION{{}, QuestionHeader(question), question_config});
}

size_t IfrOpCodeBuffer::EmitGotoOpCode(const IfrQuestion& question, EFI_FORM_ID form_id) {
  IfrQuestion reference = question;
  reference.VarStoreId = 0;
  reference.VarOffset = 0;
  return EmitRecord(EFI_IFR_REF_OP, EFI_IFR_REF{{}, QuestionHeader(reference), form_id});
}

size_t IfrOpCodeBuffer::EmitGotoExOpCode(const IfrQuestion& question, EFI_FORM_ID form_id,
                                         EFI_QUESTION_ID target_question, const EFI_GUID& form_set,
                                         EFI_STRING_ID device_path) {
  IfrQuestion reference = question;
  reference.VarStoreId = 0;
  reference.VarOffset = 0;
  const EFI_IFR_REF4 ref = {
      {}, QuestionHeader(reference), form_id, target_question, form_set, device_path};
  const size_t length = device_path != 0 ? sizeof(EFI_IFR_REF4) : sizeof(EFI_IFR_REF3);
  return EmitOpCode(EFI_IFR_REF_OP, BytesOf(ref).subspan(sizeof(EFI_IFR_OP_HEADER),
                                                         length - sizeof(EFI_IFR_OP_HEADER)));
}

size_t IfrOpCodeBuffer::EmitCheckBoxOpCode(const IfrQuestion& question, UINT8 flags, bool scope) {
  return EmitRecord(EFI_IFR_CHECKBOX_OP, EFI_IFR_CHECKBOX{{}, QuestionHeader(question), flags},
                    scope);
}

size_t IfrOpCodeBuffer::EmitNumberQuestion(UINT8 opcode, const IfrQuestion& question, UINT8 flags,
                                           UINT64 minimum, UINT64 maximum, UINT64 step) {
  const UINT8 size = UINT8{1} << (flags & EFI_IFR_NUMERIC_SIZE);
  const EFI_IFR_NUMERIC_HEAD head = {{}, QuestionHeader(question), flags};
  UINT8 body[sizeof(head) - sizeof(EFI_IFR_OP_HEADER) + 3 * sizeof(UINT64)];
  const size_t head_size = sizeof(head) - sizeof(EFI_IFR_OP_HEADER);
  std::memcpy(body, BytesOf(head).data() + sizeof(EFI_IFR_OP_HEADER), head_size);
  PutNumber(body + head_size, size, minimum);
  PutNumber(body + head_size + size, size, maximum);
  PutNumber(body + head_size + 2 * size_t{size}, size, step);
  return EmitOpCode(opcode, ByteView(body, head_size + 3 * size_t{size}), 0,
                    opcode == EFI_IFR_ONE_OF_OP);
}

size_t IfrOpCodeBuffer::EmitNumericOpCode(const IfrQuestion& question, UINT8 flags, UINT64 minimum,
                                          UINT64 maximum, UINT64 step) {
  return EmitNumberQuestion(EFI_IFR_NUMERIC_OP, question, flags, minimum, maximum, step);
}

size_t IfrOpCodeBuffer::EmitOneOfOpCode(const IfrQuestion& question, UINT8 flags, UINT64 minimum,
                                        UINT64 maximum, UINT64 step,
                                        const IfrOpCodeBuffer& options) {
  const size_t offset =
      EmitNumberQuestion(EFI_IFR_ONE_OF_OP, question, flags, minimum, maximum, step);
  if (offset == kIfrNoOffset) return offset;
  if (AppendOpCodes(options.Bytes()) == kIfrNoOffset || EmitEndOpCode() == kIfrNoOffset) {
    return kIfrNoOffset;
  }
  return offset;
}

size_t IfrOpCodeBuffer::EmitOrderedListOpCode(const IfrQuestion& question, UINT8 max_containers,
                                              UINT8 flags, const IfrOpCodeBuffer& options) {
  const size_t offset =
      EmitRecord(EFI_IFR_ORDERED_LIST_OP,
                 EFI_IFR_ORDERED_LIST{{}, QuestionHeader(question), max_containers, flags}, true);
  if (offset == kIfrNoOffset) return offset;
  if (AppendOpCodes(options.Bytes()) == kIfrNoOffset || EmitEndOpCode() == kIfrNoOffset) {
    return kIfrNoOffset;
  }
  return offset;
}

size_t IfrOpCodeBuffer::EmitOneOfOptionOpCode(EFI_STRING_ID text, UINT8 flags, UINT8 type,
                                              const EFI_IFR_TYPE_VALUE& value) {
  EFI_IFR_ONE_OF_OPTION option = {};
  option.Option = text;
  option.Flags = flags;
  option.Type = type;
  option.Value = value;
  return EmitOpCode(EFI_IFR_ONE_OF_OPTION_OP,
                    BytesOf(option).subspan(
                        sizeof(EFI_IFR_OP_HEADER),
                        kIfrOneOfOptionHeadSize - sizeof(EFI_IFR_OP_HEADER) + IfrValueSize(type)));
}

size_t IfrOpCodeBuffer::EmitOneOfOptionOpCode(EFI_STRING_ID text, UINT8 flags, UINT8 type,
                                              UINT64 number) {
  EFI_IFR_TYPE_VALUE value = {};
  value.u64 = number;
  return EmitOneOfOptionOpCode(text, flags, type, value);
}

size_t IfrOpCodeBuffer::EmitStringOpCode(const IfrQuestion& question, UINT8 min_size,
                                         UINT8 max_size, UINT8 flags) {
  return EmitRecord(EFI_IFR_STRING_OP,
                    EFI_IFR_STRING{{}, QuestionHeader(question), min_size, max_size, flags});
}

size_t IfrOpCodeBuffer::EmitPasswordOpCode(const IfrQuestion& question, UINT16 min_size,
                                           UINT16 max_size) {
  return EmitRecord(EFI_IFR_PASSWORD_OP,
                    EFI_IFR_PASSWORD{{}, QuestionHeader(question), min_size, max_size});
}

size_t IfrOpCodeBuffer::EmitDateOpCode(const IfrQuestion& question, UINT8 flags) {
  return EmitRecord(EFI_IFR_DATE_OP, EFI_IFR_DATE{{}, QuestionHeader(question), flags});
}

size_t IfrOpCodeBuffer::EmitTimeOpCode(const IfrQuestion& question, UINT8 flags) {
  return EmitRecord(EFI_IFR_TIME_OP, EFI_IFR_TIME{{}, QuestionHeader(question), flags});
}

// --- Storage and defaults ---

size_t IfrOpCodeBuffer::EmitNamedVarStore(UINT8 opcode, ByteView head, std::string_view name) {
  const size_t offset =
      EmitOpCode(opcode, head.subspan(sizeof(EFI_IFR_OP_HEADER)), name.size() + 1);
  if (offset == kIfrNoOffset) return offset;
  std::memcpy(At(offset).data() + head.size(), name.data(), name.size());
  return offset;
}

size_t IfrOpCodeBuffer::EmitVarStoreOpCode(EFI_VARSTORE_ID id, const EFI_GUID& guid, UINT16 size,
                                           std::string_view name) {
  return EmitNamedVarStore(EFI_IFR_VARSTORE_OP, BytesOf(EFI_IFR_VARSTORE{{}, guid, id, size}),
                           name);
}

size_t IfrOpCodeBuffer::EmitVarStoreEfiOpCode(EFI_VARSTORE_ID id, const EFI_GUID& guid,
                                              UINT32 attributes, UINT16 size,
                                              std::string_view name) {
  return EmitNamedVarStore(EFI_IFR_VARSTORE_EFI_OP,
                           BytesOf(EFI_IFR_VARSTORE_EFI{{}, id, guid, attributes, size}), name);
}

size_t IfrOpCodeBuffer::EmitVarStoreNameValueOpCode(EFI_VARSTORE_ID id, const EFI_GUID& guid) {
  return EmitRecord(EFI_IFR_VARSTORE_NAME_VALUE_OP, EFI_IFR_VARSTORE_NAME_VALUE{{}, id, guid});
}

size_t IfrOpCodeBuffer::EmitDefaultOpCode(EFI_DEFAULT_ID id, UINT8 type,
                                          const EFI_IFR_TYPE_VALUE& value) {
  EFI_IFR_DEFAULT record = {};
  record.DefaultId = id;
  record.Type = type;
  record.Value = value;
  return EmitOpCode(EFI_IFR_DEFAULT_OP,
                    BytesOf(record).subspan(
                        sizeof(EFI_IFR_OP_HEADER),
                        kIfrDefaultHeadSize - sizeof(EFI_IFR_OP_HEADER) + IfrValueSize(type)));
}

// --- Conditions ---

size_t IfrOpCodeBuffer::EmitSuppressIfOpCode() {
  return EmitOpCode(EFI_IFR_SUPPRESS_IF_OP, {}, 0, true);
}
size_t IfrOpCodeBuffer::EmitGrayOutIfOpCode() {
  return EmitOpCode(EFI_IFR_GRAY_OUT_IF_OP, {}, 0, true);
}
size_t IfrOpCodeBuffer::EmitDisableIfOpCode() {
  return EmitOpCode(EFI_IFR_DISABLE_IF_OP, {}, 0, true);
}
size_t IfrOpCodeBuffer::EmitNoSubmitIfOpCode(EFI_STRING_ID error) {
  return EmitRecord(EFI_IFR_NO_SUBMIT_IF_OP, EFI_IFR_NO_SUBMIT_IF{{}, error}, true);
}
size_t IfrOpCodeBuffer::EmitInconsistentIfOpCode(EFI_STRING_ID error) {
  return EmitRecord(EFI_IFR_INCONSISTENT_IF_OP, EFI_IFR_INCONSISTENT_IF{{}, error}, true);
}
size_t IfrOpCodeBuffer::EmitWarningIfOpCode(EFI_STRING_ID warning, UINT8 timeout_seconds) {
  return EmitRecord(EFI_IFR_WARNING_IF_OP, EFI_IFR_WARNING_IF{{}, warning, timeout_seconds}, true);
}

// --- Expressions ---

size_t IfrOpCodeBuffer::EmitTrueOpCode() { return EmitOpCode(EFI_IFR_TRUE_OP, {}); }
size_t IfrOpCodeBuffer::EmitEqIdValOpCode(EFI_QUESTION_ID question, UINT16 value) {
  return EmitRecord(EFI_IFR_EQ_ID_VAL_OP, EFI_IFR_EQ_ID_VAL{{}, question, value});
}
size_t IfrOpCodeBuffer::EmitNotOpCode() { return EmitOpCode(EFI_IFR_NOT_OP, {}); }
size_t IfrOpCodeBuffer::EmitOrOpCode() { return EmitOpCode(EFI_IFR_OR_OP, {}); }

// --- Question attributes ---

size_t IfrOpCodeBuffer::EmitRefreshOpCode(UINT8 interval_seconds) {
  return EmitRecord(EFI_IFR_REFRESH_OP, EFI_IFR_REFRESH{{}, interval_seconds});
}

Result<Buffer> FormPackageBlock(ByteView opcodes) {
  const size_t package_size = sizeof(EFI_HII_PACKAGE_HEADER) + opcodes.size();
  const size_t block_size = sizeof(UINT32) + package_size;
  if (package_size > 0xFFFFFF) return Failure(EFI_INVALID_PARAMETER);
  Buffer block = TRY(Buffer::Allocate(block_size));
  ByteWriter writer(block.MutableView());
  EFI_HII_PACKAGE_HEADER header = {};
  header.Length = static_cast<UINT32>(package_size);
  header.Type = EFI_HII_PACKAGE_FORMS;
  TRY(writer.Write(static_cast<UINT32>(block_size)));
  TRY(writer.Write(header));
  TRY(writer.Write(opcodes));
  return block;
}
