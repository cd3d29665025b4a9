#include "platform/hii/form_storage.h"

#include <algorithm>
#include <cstring>

#include "platform/hii/config_blocks.h"
#include "ui/forms/lib/ifr_reader.h"

namespace hii {
namespace {

constexpr size_t kVarStoreNameAt = sizeof(EFI_IFR_VARSTORE);
constexpr size_t kVarStoreEfiNameAt = sizeof(EFI_IFR_VARSTORE_EFI);
constexpr size_t kQuestionFlagsAt = sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER);
constexpr size_t kVarStoreIdAt = offsetof(EFI_IFR_CHECKBOX, Question.VarStoreId);
constexpr size_t kVarOffsetAt = offsetof(EFI_IFR_CHECKBOX, Question.VarStoreInfo);

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The NUL-terminated 8-bit name that closes a varstore opcode; it must end inside the opcode.
Result<WideString> VarStoreName(const IfrOpView& opcode, size_t at) {
  WideString name;
  const ByteView bytes = opcode.Bytes();
  for (size_t i = at; i < bytes.size(); ++i) {
    if (bytes[i] == 0) return name;
    TRY(name.Append(static_cast<CHAR16>(bytes[i])));
  }
  return Failure(kDamagedFormStatus);
}

Result<std::optional<VarStoreRecord>> ReadVarStore(const IfrOpView& opcode) {
  VarStoreRecord store;
  if (opcode.OpCode() == EFI_IFR_VARSTORE_OP) {
    if (!opcode.Has(0, sizeof(EFI_IFR_VARSTORE))) return Failure(kDamagedFormStatus);
    const auto head = opcode.Field<EFI_IFR_VARSTORE>(0);
    store.id = head.VarStoreId;
    store.guid = head.Guid;
    store.size = head.Size;
    store.name = TRY(VarStoreName(opcode, kVarStoreNameAt));
  } else if (opcode.OpCode() == EFI_IFR_VARSTORE_EFI_OP) {
    if (!opcode.Has(0, sizeof(EFI_IFR_VARSTORE_EFI))) return Failure(kDamagedFormStatus);
    const auto head = opcode.Field<EFI_IFR_VARSTORE_EFI>(0);
    store.efi_variable = true;
    store.id = head.VarStoreId;
    store.guid = head.Guid;
    store.attributes = head.Attributes;
    store.size = head.Size;
    store.name = TRY(VarStoreName(opcode, kVarStoreEfiNameAt));
  } else {
    return std::optional<VarStoreRecord>();
  }
  return std::optional<VarStoreRecord>(std::move(store));
}

// Calls `visit` with each opcode of the list's forms and the scopes open before it.
template <typename Visit>
Result<> ForEachOpCode(const PackageListRecord& list, Visit visit) {
  for (const StoredPackage& package : list.Packages()) {
    if (package.type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader reader(package.bytes.View().subspan(sizeof(EFI_HII_PACKAGE_HEADER)));
    for (;;) {
      const size_t depth = reader.Depth();
      const auto opcode = TRY(reader.Next());
      if (!opcode) break;
      TRY(visit(*opcode, depth, reader.Depth()));
    }
  }
  return {};
}

UINT8 StoredWidth(const IfrOpView& question) {
  switch (question.OpCode()) {
    case EFI_IFR_CHECKBOX_OP:
      return 1;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      return static_cast<UINT8>(1u << (question.U8(kQuestionFlagsAt) & EFI_IFR_NUMERIC_SIZE));
    default:
      return 0;
  }
}

// The question whose default is being looked for, while its scope is open.
struct OpenQuestion {
  IfrOpView opcode;
  size_t inside = 0;  // the depth of its children
  UINT8 width = 0;
  UINT8 value[8] = {};
  bool from_default_opcode = false;
  bool found = false;
};

}  // namespace

Result<Vector<VarStoreRecord>> ListVarStores(const PackageListRecord& list) {
  Vector<VarStoreRecord> stores;
  TRY(ForEachOpCode(list, [&](const IfrOpView& opcode, size_t, size_t) -> Result<> {
    auto store = TRY(ReadVarStore(opcode));
    if (store) TRY(stores.Append(std::move(*store)));
    return {};
  }));
  return stores;
}

Result<std::optional<VarStoreRecord>> FindVarStore(const PackageListRecord& list,
                                                   const ConfigHeader& header) {
  Vector<VarStoreRecord> stores = TRY(ListVarStores(list));
  for (VarStoreRecord& store : stores) {
    if (SameGuid(store.guid, header.Guid) && store.name.View() == header.Name.View()) {
      return std::optional<VarStoreRecord>(std::move(store));
    }
  }
  return std::optional<VarStoreRecord>();
}

Result<Vector<EFI_DEFAULT_ID>> DefaultStoreIds(const PackageListRecord& list) {
  Vector<EFI_DEFAULT_ID> ids;
  TRY(ids.Append(EFI_HII_DEFAULT_CLASS_STANDARD));
  TRY(ForEachOpCode(list, [&](const IfrOpView& opcode, size_t, size_t) -> Result<> {
    if (opcode.OpCode() != EFI_IFR_DEFAULTSTORE_OP) return {};
    const EFI_DEFAULT_ID id = opcode.U16(offsetof(EFI_IFR_DEFAULTSTORE, DefaultId));
    for (EFI_DEFAULT_ID known : ids) {
      if (known == id) return {};
    }
    return ids.Append(id);
  }));
  return ids;
}

Result<size_t> AppendDefaults(const PackageListRecord& list, const VarStoreRecord& store,
                              EFI_DEFAULT_ID default_id, WideString& text) {
  size_t appended = 0;
  std::optional<OpenQuestion> open;
  const UINT8 option_flag = default_id == EFI_HII_DEFAULT_CLASS_STANDARD ? EFI_IFR_OPTION_DEFAULT
                            : default_id == EFI_HII_DEFAULT_CLASS_MANUFACTURING
                                ? EFI_IFR_OPTION_DEFAULT_MFG
                                : 0;
  auto finish = [&]() -> Result<> {
    if (open && open->found) {
      const UINT16 offset = open->opcode.U16(kVarOffsetAt);
      if (offset + open->width <= store.size) {
        TRY(AppendConfigBlock(text, offset, ByteView(open->value, open->width)));
        ++appended;
      }
    }
    open.reset();
    return {};
  };
  TRY(ForEachOpCode(list, [&](const IfrOpView& opcode, size_t before, size_t after) -> Result<> {
    if (open && before == open->inside) {
      if (opcode.OpCode() == EFI_IFR_DEFAULT_OP &&
          opcode.U16(offsetof(EFI_IFR_DEFAULT, DefaultId)) == default_id) {
        const UINT8 size = IfrValueSize(opcode.U8(offsetof(EFI_IFR_DEFAULT, Type)));
        std::memset(open->value, 0, sizeof(open->value));
        const ByteView value =
            opcode.Bytes().subspan(std::min<size_t>(kIfrDefaultHeadSize, opcode.Bytes().size()));
        std::memcpy(open->value, value.data(), std::min<size_t>({size, open->width, value.size()}));
        open->found = open->from_default_opcode = true;
      } else if (opcode.OpCode() == EFI_IFR_ONE_OF_OPTION_OP && !open->from_default_opcode &&
                 option_flag != 0 &&
                 (opcode.U8(offsetof(EFI_IFR_ONE_OF_OPTION, Flags)) & option_flag) != 0) {
        std::memset(open->value, 0, sizeof(open->value));
        const ByteView value = opcode.Bytes().subspan(
            std::min<size_t>(kIfrOneOfOptionHeadSize, opcode.Bytes().size()));
        std::memcpy(open->value, value.data(), std::min<size_t>(open->width, value.size()));
        open->found = true;
      }
    }
    if (open && after < open->inside) TRY(finish());
    const UINT8 width = StoredWidth(opcode);
    if (width == 0 || !opcode.HasQuestionHeader() || opcode.U16(kVarStoreIdAt) != store.id) {
      return {};
    }
    TRY(finish());
    OpenQuestion question;
    question.opcode = opcode;
    question.inside = before + 1;
    question.width = width;
    if (opcode.OpCode() == EFI_IFR_CHECKBOX_OP && option_flag != 0) {
      const UINT8 flags = opcode.U8(offsetof(EFI_IFR_CHECKBOX, Flags));
      const UINT8 wanted = option_flag == EFI_IFR_OPTION_DEFAULT ? EFI_IFR_CHECKBOX_DEFAULT
                                                                 : EFI_IFR_CHECKBOX_DEFAULT_MFG;
      question.value[0] = (flags & wanted) != 0 ? 1 : 0;
      question.found = true;
    }
    open = question;
    if (!opcode.Scope()) TRY(finish());
    return {};
  }));
  TRY(finish());
  return appended;
}

}  // namespace hii
