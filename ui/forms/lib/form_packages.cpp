#include "ui/forms/lib/form_packages.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/services.h"
#include "ui/forms/lib/ifr_reader.h"

namespace {

constexpr UINT32 kPackageLengthMask = 0xFFFFFF;

// The first opcode of a run, which must be a whole one.
Result<IfrOpView> FirstOpCode(ByteView opcodes) {
  IfrReader reader(opcodes);
  const auto first = TRY(reader.Next());
  if (!first) return Failure(EFI_INVALID_PARAMETER);
  return *first;
}

// A forms package with the replacement made, or none when its form holds no anchor (or no end
// label after it).
Result<std::optional<Buffer>> ReplaceInPackage(const HiiPackageView& package,
                                               const EFI_GUID& form_set, EFI_FORM_ID form_id,
                                               ByteView start, ByteView end) {
  const IfrOpView anchor = TRY(FirstOpCode(start));
  std::optional<IfrOpView> end_label;
  if (!end.empty()) end_label = TRY(FirstOpCode(end));

  const ByteView body = package.Body();
  TRY(CheckIfrOpCodes(body));
  IfrReader reader(body);
  bool in_form_set = false;
  bool in_form = false;
  std::optional<size_t> anchor_end;
  size_t anchor_depth = 0;
  std::optional<size_t> tail;
  for (;;) {
    const size_t depth = reader.Depth();
    const auto opcode = TRY(reader.Next());
    if (!opcode) break;
    if (!anchor_end) {
      if (opcode->OpCode() == EFI_IFR_FORM_SET_OP) {
        in_form_set = TRY(ReadFormSet(*opcode)).Guid == form_set;
      } else if (opcode->OpCode() == EFI_IFR_FORM_OP || opcode->OpCode() == EFI_IFR_FORM_MAP_OP) {
        in_form = TRY(ReadFormId(*opcode)) == form_id;
      } else if (in_form_set && in_form && *opcode == anchor) {
        anchor_end = reader.Offset();
        anchor_depth = reader.Depth();
        if (!end_label) break;
      }
      continue;
    }
    // The end label counts only in the anchor's own scope, before that scope closes: what is
    // dropped between the two then opens and closes its scopes itself, and the end label of
    // another form is never taken for this one's.
    if (depth == anchor_depth && *opcode == *end_label) {
      tail = reader.Offset() - opcode->Length();
      break;
    }
    if (reader.Depth() < anchor_depth) break;
  }
  if (!anchor_end || (end_label && !tail)) return std::optional<Buffer>();

  const ByteView inserted = start.subspan(anchor.Length());
  const ByteView kept = body.subspan(tail.value_or(*anchor_end));
  const size_t size = sizeof(EFI_HII_PACKAGE_HEADER) + *anchor_end + inserted.size() + kept.size();
  if (size > kPackageLengthMask) return Failure(EFI_OUT_OF_RESOURCES);
  Buffer replaced = TRY(Buffer::Allocate(size));
  ByteWriter writer(replaced.MutableView());
  EFI_HII_PACKAGE_HEADER header = {};
  header.Length = static_cast<UINT32>(size);
  header.Type = package.Type;
  TRY(writer.Write(header));
  TRY(writer.Write(body.first(*anchor_end)));
  TRY(writer.Write(inserted));
  TRY(writer.Write(kept));
  return std::optional<Buffer>(std::move(replaced));
}

}  // namespace

Result<Buffer> ReplaceOpCodesInPackageList(ByteView list, const EFI_GUID& form_set,
                                           EFI_FORM_ID form_id, ByteView start, ByteView end) {
  TRY(CheckIfrOpCodes(start));
  if (!end.empty()) TRY(CheckIfrOpCodes(end));
  auto reader = TRY(HiiPackageListReader::Open(list));

  // The packages as they will be: each either the old one or its replacement.
  struct Piece {
    ByteView old_bytes;
    Buffer new_bytes;
  };
  Vector<Piece> pieces;
  bool changed = false;
  size_t total = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + sizeof(kHiiEndPackage);
  while (auto package = TRY(reader.Next())) {
    Piece piece{package->Bytes, {}};
    if (package->Type == EFI_HII_PACKAGE_FORMS) {
      auto replaced = TRY(ReplaceInPackage(*package, form_set, form_id, start, end));
      if (replaced) {
        piece.new_bytes = std::move(*replaced);
        changed = true;
      }
    }
    total += piece.new_bytes.empty() ? piece.old_bytes.size() : piece.new_bytes.size();
    TRY(pieces.Append(std::move(piece)));
  }
  if (!changed) return Failure(EFI_NOT_FOUND);
  if (total > UINT32_MAX) return Failure(EFI_OUT_OF_RESOURCES);

  Buffer out = TRY(Buffer::Allocate(total));
  ByteWriter writer(out.MutableView());
  TRY(writer.Write(EFI_HII_PACKAGE_LIST_HEADER{reader.Guid(), static_cast<UINT32>(total)}));
  for (const Piece& piece : pieces) {
    TRY(writer.Write(piece.new_bytes.empty() ? piece.old_bytes : piece.new_bytes.View()));
  }
  TRY(writer.Write(ByteView(kHiiEndPackage)));
  return out;
}

Result<Buffer> ExportPackageList(EFI_HII_HANDLE handle) {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) return Failure(EFI_NOT_FOUND);
  UINTN size = 0;
  const EFI_STATUS status = database->ExportPackageLists(database, handle, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_NOT_FOUND);
  Buffer list = TRY(Buffer::Zeroed(size));
  TRY_STATUS(database->ExportPackageLists(
      database, handle, &size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(list.data())));
  return list;
}

Result<> ReplaceFormOpCodes(EFI_HII_HANDLE handle, const EFI_GUID& form_set, EFI_FORM_ID form_id,
                            ByteView start, ByteView end) {
  const Buffer list = TRY(ExportPackageList(handle));
  const Buffer replaced = TRY(ReplaceOpCodesInPackageList(list, form_set, form_id, start, end));
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  return FromStatus(database->UpdatePackageList(
      database, handle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(replaced.data())));
}

Result<Buffer> CollectFormSetOpCodes(ByteView list) {
  auto reader = TRY(HiiPackageListReader::Open(list));
  Vector<IfrOpView> form_sets;
  size_t total = 0;
  while (auto package = TRY(reader.Next())) {
    if (package->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader opcodes(package->Body());
    while (auto opcode = TRY(opcodes.Next())) {
      if (opcode->OpCode() != EFI_IFR_FORM_SET_OP) continue;
      TRY(ReadFormSet(*opcode));
      TRY(form_sets.Append(*opcode));
      total += opcode->Length();
      break;
    }
  }
  if (form_sets.empty()) return Failure(EFI_NOT_FOUND);
  Buffer collected = TRY(Buffer::Allocate(total));
  ByteWriter writer(collected.MutableView());
  for (const IfrOpView& opcode : form_sets) TRY(writer.Write(opcode.Bytes()));
  return collected;
}

Result<Buffer> CollectFormSetOpCodes(EFI_HII_HANDLE handle) {
  const Buffer list = TRY(ExportPackageList(handle));
  return CollectFormSetOpCodes(list);
}

std::optional<ClassFormSet> FindClassFormSet(ByteView form_sets, const EFI_GUID& class_guid) {
  std::optional<ClassFormSet> found;
  IfrReader reader(form_sets);
  for (;;) {
    const auto next = reader.Next();
    if (!next || !next->has_value()) break;
    const auto form_set = ReadFormSet(**next);
    if (!form_set || !form_set->HasClass(class_guid)) continue;
    found = ClassFormSet{form_set->Guid, form_set->Title, form_set->Help};
  }
  return found;
}

std::optional<ClassFormSet> FindClassFormSet(EFI_HII_HANDLE handle, const EFI_GUID& class_guid) {
  const auto form_sets = CollectFormSetOpCodes(handle);
  if (!form_sets) return std::nullopt;
  return FindClassFormSet(*form_sets, class_guid);
}

Result<Vector<EFI_HII_HANDLE>> ListHiiHandles() {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) return Failure(EFI_NOT_FOUND);
  UINTN size = 0;
  EFI_STATUS status =
      database->ListPackageLists(database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size, nullptr);
  Vector<EFI_HII_HANDLE> handles;
  if (status == EFI_NOT_FOUND) return handles;
  if (status != EFI_BUFFER_TOO_SMALL) return Failure(EFI_ERROR(status) ? status : EFI_DEVICE_ERROR);
  const size_t count = size / sizeof(EFI_HII_HANDLE);
  TRY(handles.Reserve(count + 1));
  for (size_t i = 0; i < count; ++i) TRY(handles.Append(nullptr));
  TRY_STATUS(database->ListPackageLists(database, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &size,
                                        handles.data()));
  while (handles.size() > size / sizeof(EFI_HII_HANDLE)) handles.PopBack();
  return handles;
}

Pooled<CHAR16> HiiHandleDevicePathText(EFI_HII_HANDLE handle) {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (handle == nullptr || database == nullptr) return {};
  EFI_HANDLE driver = nullptr;
  if (EFI_ERROR(database->GetPackageListHandle(database, handle, &driver))) return {};
  const EFI_DEVICE_PATH_PROTOCOL* path = DevicePathOfHandle(driver);
  if (path == nullptr) return {};
  return DevicePathAsText(path, false, false);
}

Result<> RemoveHiiPackages(EFI_HII_HANDLE handle) {
  EFI_HII_DATABASE_PROTOCOL* database = TheHiiProtocols().database;
  if (database == nullptr) return Failure(EFI_NOT_FOUND);
  return FromStatus(database->RemovePackageList(database, handle));
}

Result<Buffer> FormsPackageBlock(ByteView opcodes) {
  const size_t package = sizeof(EFI_HII_PACKAGE_HEADER) + opcodes.size();
  Buffer block = TRY(Buffer::Allocate(sizeof(UINT32) + package));
  const UINT32 length = static_cast<UINT32>(block.size());
  EFI_HII_PACKAGE_HEADER header = {};
  header.Length = static_cast<UINT32>(package);
  header.Type = EFI_HII_PACKAGE_FORMS;
  std::memcpy(block.data(), &length, sizeof(length));
  std::memcpy(block.data() + sizeof(length), &header, sizeof(header));
  std::memcpy(block.data() + sizeof(length) + sizeof(header), opcodes.data(), opcodes.size());
  return block;
}
