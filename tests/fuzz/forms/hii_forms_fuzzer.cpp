// Feeds arbitrary bytes as an HII package list to the package and IFR readers and to the work on
// published forms: whatever is accepted must stay inside the bytes, and a list with opcodes
// replaced must read back whole.
#include <cstdlib>

#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_reader.h"
#include "ui/forms/lib/ifr_writer.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(ByteView inner, ByteView outer) {
  return inner.empty() || (inner.data() >= outer.data() &&
                           inner.data() + inner.size() <= outer.data() + outer.size());
}

// Every package and opcode of a list, each inside what holds it; the first form set's GUID.
bool Walk(ByteView list, EFI_GUID* form_set) {
  auto reader = HiiPackageListReader::Open(list);
  if (!reader) return false;
  Check(Inside(reader->Bytes(), list));
  bool whole = true;
  for (;;) {
    auto package = reader->Next();
    if (!package) return false;
    if (!*package) break;
    Check(Inside((*package)->Bytes, reader->Bytes()));
    if ((*package)->Type != EFI_HII_PACKAGE_FORMS) continue;
    IfrReader opcodes((*package)->Body());
    for (;;) {
      auto opcode = opcodes.Next();
      if (!opcode) {
        whole = false;
        break;
      }
      if (!*opcode) break;
      Check(Inside((*opcode)->Bytes(), (*package)->Body()) && (*opcode)->Length() >= 2);
      if (const auto found = ReadFormSet(**opcode)) {
        Check(Inside(found->ClassGuidBytes, (*opcode)->Bytes()));
        *form_set = found->Guid;
      }
      (void)ReadGuidOp(**opcode);
      (void)ReadFormId(**opcode);
    }
  }
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes(data, size);
  EFI_GUID form_set = {};
  if (!Walk(bytes, &form_set)) return 0;

  if (const auto form_sets = CollectFormSetOpCodes(bytes)) {
    Check(CheckIfrOpCodes(*form_sets).has_value() || !form_sets->empty());
    (void)FindClassFormSet(*form_sets, form_set);
  }

  auto start = IfrOpCodeBuffer::Create();
  auto end = IfrOpCodeBuffer::Create();
  if (!start || !end) return 0;
  start->EmitLabelOpCode(0x1000);
  start->EmitTextOpCode(1, 2, 3);
  end->EmitLabelOpCode(0xFFFF);
  for (ByteView tail : {end->Bytes(), ByteView()}) {
    const auto replaced = ReplaceOpCodesInPackageList(bytes, form_set, 1, start->Bytes(), tail);
    if (!replaced) continue;
    EFI_GUID again = {};
    Check(Walk(*replaced, &again));
  }
  return 0;
}
