#include "ui/forms/lib/ifr_reader.h"

#include <algorithm>
#include <cstring>

// --- One opcode -----------------------------------------------------------------------------

IfrOpView::IfrOpView(ByteView bytes) {
  if (bytes.size() < sizeof(EFI_IFR_OP_HEADER)) return;
  const size_t length = bytes[1] & kLengthMask;
  bytes_ = bytes.first(std::min(length, bytes.size()));
}

IfrOpView IfrOpView::InMemory(const UINT8* opcode) {
  if (opcode == nullptr) return {};
  return IfrOpView(BytesAt(opcode, opcode[1] & kLengthMask));
}

bool operator==(const IfrOpView& a, const IfrOpView& b) {
  return a.bytes_.size() == b.bytes_.size() &&
         (a.bytes_.empty() || std::memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) == 0);
}

// --- The opcodes of a forms package ---------------------------------------------------------

Result<std::optional<IfrOpView>> IfrReader::Next() {
  if (reader_.AtEnd()) return std::optional<IfrOpView>();
  const auto header = TRY(reader_.Peek<EFI_IFR_OP_HEADER>());
  if (header.Length < sizeof(EFI_IFR_OP_HEADER)) return Failure(kDamagedFormStatus);
  const IfrOpView opcode(TRY(reader_.Take(header.Length)));
  if (opcode.OpCode() == EFI_IFR_END_OP) {
    if (depth_ == 0) return Failure(kDamagedFormStatus);
    --depth_;
  }
  if (opcode.Scope()) ++depth_;
  return std::optional<IfrOpView>(opcode);
}

Result<> IfrReader::Finish() const {
  if (!reader_.AtEnd() || depth_ != 0) return Failure(kDamagedFormStatus);
  return {};
}

Result<> CheckIfrOpCodes(ByteView opcodes) {
  IfrReader reader(opcodes);
  while (TRY(reader.Next()).has_value()) {
  }
  return reader.Finish();
}

// --- Typed opcodes --------------------------------------------------------------------------

bool IfrFormSetView::HasClass(const EFI_GUID& guid) const {
  for (size_t i = 0; i < ClassGuidCount(); ++i) {
    if (ClassGuid(i) == guid) return true;
  }
  return false;
}

Result<IfrFormSetView> ReadFormSet(const IfrOpView& opcode) {
  if (opcode.OpCode() != EFI_IFR_FORM_SET_OP || !opcode.Has(0, sizeof(EFI_IFR_FORM_SET))) {
    return Failure(kDamagedFormStatus);
  }
  const auto head = opcode.Field<EFI_IFR_FORM_SET>(0);
  const size_t count = head.Flags & EFI_IFR_FORM_SET_CLASS_GUID_COUNT;
  if (!opcode.Has(sizeof(EFI_IFR_FORM_SET), count * sizeof(EFI_GUID))) {
    return Failure(kDamagedFormStatus);
  }
  return IfrFormSetView{head.Guid, head.FormSetTitle, head.Help,
                        opcode.Bytes().subspan(sizeof(EFI_IFR_FORM_SET), count * sizeof(EFI_GUID))};
}

Result<EFI_FORM_ID> ReadFormId(const IfrOpView& opcode) {
  const bool form = opcode.OpCode() == EFI_IFR_FORM_OP || opcode.OpCode() == EFI_IFR_FORM_MAP_OP;
  if (!form || !opcode.Has(offsetof(EFI_IFR_FORM, FormId), sizeof(EFI_FORM_ID))) {
    return Failure(kDamagedFormStatus);
  }
  return opcode.U16(offsetof(EFI_IFR_FORM, FormId));
}

Result<IfrGuidView> ReadGuidOp(const IfrOpView& opcode) {
  if (opcode.OpCode() != EFI_IFR_GUID_OP || !opcode.Has(0, sizeof(EFI_IFR_GUID))) {
    return Failure(kDamagedFormStatus);
  }
  return IfrGuidView{opcode.Field<EFI_GUID>(offsetof(EFI_IFR_GUID, Guid)),
                     opcode.Bytes().subspan(sizeof(EFI_IFR_GUID))};
}

// --- Package lists --------------------------------------------------------------------------

Result<HiiPackageListReader> HiiPackageListReader::Open(ByteView bytes) {
  ByteReader reader(bytes, kDamagedFormStatus);
  const auto header = TRY(reader.Read<EFI_HII_PACKAGE_LIST_HEADER>());
  if (header.PackageLength < sizeof(EFI_HII_PACKAGE_LIST_HEADER) ||
      header.PackageLength > bytes.size()) {
    return Failure(kDamagedFormStatus);
  }
  return HiiPackageListReader(bytes.first(header.PackageLength), header.PackageListGuid);
}

Result<std::optional<HiiPackageView>> HiiPackageListReader::Next() {
  if (ended_) return std::optional<HiiPackageView>();
  const auto header = TRY(reader_.Peek<EFI_HII_PACKAGE_HEADER>());
  if (header.Length < sizeof(EFI_HII_PACKAGE_HEADER)) return Failure(kDamagedFormStatus);
  const ByteView package = TRY(reader_.Take(header.Length));
  if (header.Type == EFI_HII_PACKAGE_END) {
    if (!reader_.AtEnd() || header.Length != sizeof(EFI_HII_PACKAGE_HEADER)) {
      return Failure(kDamagedFormStatus);
    }
    ended_ = true;
    return std::optional<HiiPackageView>();
  }
  return std::optional<HiiPackageView>(HiiPackageView{static_cast<UINT8>(header.Type), package});
}
