#include "ui/display/question_editor.h"

#include <cstring>

namespace {

struct EditorEntry {
  UINT8 opcode;
  QuestionEditor edit;
};

constexpr EditorEntry kEditors[] = {
    {EFI_IFR_CHECKBOX_OP, ToggleCheckBox},
    {EFI_IFR_ONE_OF_OP, RunSelectionPopup},
    {EFI_IFR_ORDERED_LIST_OP, RunSelectionPopup},
    {EFI_IFR_NUMERIC_OP, ReadNumericInput},
    {EFI_IFR_DATE_OP, ReadNumericInput},
    {EFI_IFR_TIME_OP, ReadNumericInput},
    {EFI_IFR_STRING_OP, EditString},
    {EFI_IFR_PASSWORD_OP, EditPassword},
};

}  // namespace

QuestionEditor EditorFor(UINT8 opcode) {
  for (const EditorEntry& entry : kEditors) {
    if (entry.opcode == opcode) return entry.edit;
  }
  return nullptr;
}

Result<> ToggleCheckBox(EditContext& context) {
  PAINTER_STATEMENT& statement = context.statement();
  context.input.SelectedStatement = &statement;
  context.input.InputValue.Type = statement.CurrentValue.Type;
  context.input.InputValue.Value.u8 = statement.CurrentValue.Value.u8 == 0 ? 1 : 0;
  return {};
}

// --- Secret text ----------------------------------------------------------------------------

Result<SecretText> SecretText::WithRoom(UINTN characters) {
  if (characters >= SIZE_MAX / sizeof(CHAR16) - 1) return Failure(EFI_OUT_OF_RESOURCES);
  const size_t size = (characters + 1) * sizeof(CHAR16);
  auto* text = static_cast<CHAR16*>(CurrentAllocator().Allocate(size));
  if (text == nullptr) return Failure(EFI_OUT_OF_RESOURCES);
  std::memset(text, 0, size);
  return SecretText(text, characters);
}

SecretText::SecretText(SecretText&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      length_(std::exchange(other.length_, 0)) {}

SecretText::~SecretText() {
  if (text_ == nullptr) return;
  // Cleared through a volatile view, so that the stores are not dropped as dead.
  volatile CHAR16* clear = text_;
  for (UINTN i = 0; i <= capacity_; ++i) clear[i] = 0;
  CurrentAllocator().Release(text_);
}

bool SecretText::Insert(UINTN at, CHAR16 c) {
  if (length_ >= capacity_ || at > length_) return false;
  for (UINTN i = length_; i > at; --i) text_[i] = text_[i - 1];
  text_[at] = c;
  text_[++length_] = 0;
  return true;
}

void SecretText::Erase(UINTN at) {
  if (at >= length_) return;
  for (UINTN i = at; i < length_; ++i) text_[i] = text_[i + 1];
  --length_;
}

void SecretText::Assign(WideView text) {
  length_ = 0;
  for (CHAR16 c : text) {
    if (c == 0 || length_ >= capacity_) break;
    text_[length_++] = c;
  }
  for (UINTN i = length_; i <= capacity_; ++i) text_[i] = 0;
}
