// AML objects read by the grammar of the ACPI specification (chapter "ACPI Machine Language
// Specification"): one row per opcode with the arguments that follow it.
#include "platform/acpi/aml.h"

#include <algorithm>

namespace acpi::aml {
namespace {

// Argument codes of an opcode row.
//   N name string   B byte   W word   D dword   Q qword   S NUL-terminated string
//   T an object (TermArg, SuperName, Target, DataRefObject)   P package length
//   L term list   E package element list   Y byte list   F field list
// A list runs to the end of the package length.
enum Flags : uint8_t {
  kDefinesName = 1 << 0,   // the argument at `name` is the name the object defines
  kOpensScope = 1 << 1,    // its term list is in the scope of that name
  kScopeOnly = 1 << 2,     // Scope: opens the name without defining it
  kLoadTimeList = 1 << 3,  // If, Else, While: their terms are in the scope around them
  kMethodBody = 1 << 4,    // Method: its terms run later, in a scope of their own
};

struct OpcodeRow {
  uint16_t opcode;
  const char* arguments;
  uint8_t name = 0;  // option index of the name (option 0 is the opcode)
  uint8_t flags = 0;
};

constexpr uint16_t kScopeOp = 0x10;
constexpr uint16_t kBufferOp = 0x11;
constexpr uint16_t kDefinitionBlockOp = 0xFFFF;
constexpr uint16_t kFieldUnitOp = 0xFFFE;  // a named field of a field list; it has no opcode

constexpr OpcodeRow kOpcodes[] = {
    {0x00, ""},                     // Zero
    {0x01, ""},                     // One
    {0x06, "NN", 2, kDefinesName},  // Alias: source, then the alias it defines
    {0x08, "NT", 1, kDefinesName},  // Name
    {0x0A, "B"},                    // BytePrefix
    {0x0B, "W"},                    // WordPrefix
    {0x0C, "D"},                    // DWordPrefix
    {0x0D, "S"},                    // StringPrefix
    {0x0E, "Q"},                    // QWordPrefix
    {kScopeOp, "PNL", 1, kOpensScope | kScopeOnly},
    {0x11, "PTY"},                                  // Buffer: size, bytes
    {0x12, "PBE"},                                  // Package: element count, elements
    {0x13, "PTE"},                                  // VarPackage
    {0x14, "PNBL", 1, kDefinesName | kMethodBody},  // Method: flags, body
    {0x15, "NBB"},                                  // External: declares, defines nothing
    {0x60, ""},
    {0x61, ""},
    {0x62, ""},
    {0x63, ""},  // Local0-7
    {0x64, ""},
    {0x65, ""},
    {0x66, ""},
    {0x67, ""},
    {0x68, ""},
    {0x69, ""},
    {0x6A, ""},
    {0x6B, ""},  // Arg0-6
    {0x6C, ""},
    {0x6D, ""},
    {0x6E, ""},
    {0x70, "TT"},                                    // Store
    {0x71, "T"},                                     // RefOf
    {0x72, "TTT"},                                   // Add
    {0x73, "TTT"},                                   // Concatenate
    {0x74, "TTT"},                                   // Subtract
    {0x75, "T"},                                     // Increment
    {0x76, "T"},                                     // Decrement
    {0x77, "TTT"},                                   // Multiply
    {0x78, "TTTT"},                                  // Divide: dividend, divisor, remainder, result
    {0x79, "TTT"},                                   // ShiftLeft
    {0x7A, "TTT"},                                   // ShiftRight
    {0x7B, "TTT"},                                   // And
    {0x7C, "TTT"},                                   // NAnd
    {0x7D, "TTT"},                                   // Or
    {0x7E, "TTT"},                                   // NOr
    {0x7F, "TTT"},                                   // XOr
    {0x80, "TT"},                                    // Not
    {0x81, "TT"},                                    // FindSetLeftBit
    {0x82, "TT"},                                    // FindSetRightBit
    {0x83, "T"},                                     // DerefOf
    {0x84, "TTT"},                                   // ConcatenateResTemplate
    {0x85, "TTT"},                                   // Mod
    {0x86, "TT"},                                    // Notify
    {0x87, "T"},                                     // SizeOf
    {0x88, "TTT"},                                   // Index
    {0x89, "TBTBTT"},                                // Match
    {0x8A, "TTN", 3, kDefinesName},                  // CreateDWordField
    {0x8B, "TTN", 3, kDefinesName},                  // CreateWordField
    {0x8C, "TTN", 3, kDefinesName},                  // CreateByteField
    {0x8D, "TTN", 3, kDefinesName},                  // CreateBitField
    {0x8E, "T"},                                     // ObjectType
    {0x8F, "TTN", 3, kDefinesName},                  // CreateQWordField
    {0x90, "TT"},                                    // LAnd
    {0x91, "TT"},                                    // LOr
    {0x92, "T"},                                     // LNot
    {0x93, "TT"},                                    // LEqual
    {0x94, "TT"},                                    // LGreater
    {0x95, "TT"},                                    // LLess
    {0x96, "TT"},                                    // ToBuffer
    {0x97, "TT"},                                    // ToDecimalString
    {0x98, "TT"},                                    // ToHexString
    {0x99, "TT"},                                    // ToInteger
    {0x9C, "TTT"},                                   // ToString
    {0x9D, "TT"},                                    // CopyObject
    {0x9E, "TTTT"},                                  // Mid
    {0x9F, ""},                                      // Continue
    {0xA0, "PTL", 0, kLoadTimeList},                 // If
    {0xA1, "PL", 0, kLoadTimeList},                  // Else
    {0xA2, "PTL", 0, kLoadTimeList},                 // While
    {0xA3, ""},                                      // Noop
    {0xA4, "T"},                                     // Return
    {0xA5, ""},                                      // Break
    {0xCC, ""},                                      // BreakPoint
    {0xFF, ""},                                      // Ones
    {0x5B01, "NB", 1, kDefinesName},                 // Mutex
    {0x5B02, "N", 1, kDefinesName},                  // Event
    {0x5B12, "TT"},                                  // CondRefOf
    {0x5B13, "TTTN", 4, kDefinesName},               // CreateField
    {0x5B1F, "TTTTTT"},                              // LoadTable
    {0x5B20, "NT"},                                  // Load
    {0x5B21, "T"},                                   // Stall
    {0x5B22, "T"},                                   // Sleep
    {0x5B23, "TW"},                                  // Acquire
    {0x5B24, "T"},                                   // Signal
    {0x5B25, "TT"},                                  // Wait
    {0x5B26, "T"},                                   // Reset
    {0x5B27, "T"},                                   // Release
    {0x5B28, "TT"},                                  // FromBCD
    {0x5B29, "TT"},                                  // ToBCD
    {0x5B2A, "T"},                                   // Unload
    {0x5B30, ""},                                    // Revision
    {0x5B31, ""},                                    // Debug
    {0x5B32, "BDT"},                                 // Fatal
    {0x5B33, ""},                                    // Timer
    {0x5B80, "NBTT", 1, kDefinesName},               // OperationRegion: space, offset, length
    {0x5B81, "PNBF"},                                // Field: region, flags, fields
    {0x5B82, "PNL", 1, kDefinesName | kOpensScope},  // Device
    {0x5B83, "PNBDBL", 1, kDefinesName | kOpensScope},  // Processor
    {0x5B84, "PNBWL", 1, kDefinesName | kOpensScope},   // PowerResource
    {0x5B85, "PNL", 1, kDefinesName | kOpensScope},     // ThermalZone
    {0x5B86, "PNNBF"},                                  // IndexField: index, data, flags, fields
    {0x5B87, "PNNTBF"},                 // BankField: region, bank, value, flags, fields
    {0x5B88, "NTTT", 1, kDefinesName},  // DataRegion
};

constexpr OpcodeRow kNameReferenceRow = {kNameReference, ""};
constexpr OpcodeRow kDefinitionBlockRow = {kDefinitionBlockOp, "L"};
constexpr OpcodeRow kFieldUnitRow = {kFieldUnitOp, "", 0, kDefinesName};

// The elements of a field list that are not named fields.
constexpr uint8_t kReservedField = 0x00;        // then the number of bits skipped
constexpr uint8_t kAccessField = 0x01;          // then the access type and attribute
constexpr uint8_t kConnectField = 0x02;         // then a name string or a buffer
constexpr uint8_t kExtendedAccessField = 0x03;  // then type, attribute and length

// Terms nest (arguments in arguments, scopes in scopes) no deeper than this: deeper AML is taken
// as damaged rather than allowed to exhaust the stack (a walk this deep stays well inside the
// 128 KB that DXE drivers run on).
constexpr int kMaxDepth = 32;

constexpr uint8_t kRootChar = '\\';
constexpr uint8_t kParentPrefix = '^';
constexpr uint8_t kDualNamePrefix = 0x2E;
constexpr uint8_t kMultiNamePrefix = 0x2F;
constexpr uint8_t kNullName = 0x00;
constexpr size_t kNameSegSize = 4;

const OpcodeRow* RowOf(uint16_t opcode) {
  for (const OpcodeRow& row : kOpcodes) {
    if (row.opcode == opcode) return &row;
  }
  return nullptr;
}

bool IsLeadNameChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(uint8_t c) { return IsLeadNameChar(c) || (c >= '0' && c <= '9'); }
bool StartsNameString(uint8_t c) {
  return IsLeadNameChar(c) || c == kRootChar || c == kParentPrefix || c == kDualNamePrefix ||
         c == kMultiNamePrefix;
}

Result<uint32_t> ReadNameSeg(ByteReader& reader) {
  const ByteView seg = TRY(reader.Take(kNameSegSize));
  if (!IsLeadNameChar(seg[0])) return Failure(EFI_VOLUME_CORRUPTED);
  for (uint8_t c : seg.subspan(1)) {
    if (!IsNameChar(c)) return Failure(EFI_VOLUME_CORRUPTED);
  }
  return LoadFrom<uint32_t>(seg);
}

Result<> SkipNameString(ByteReader& reader) {
  TRY(ReadNameString(reader));
  return {};
}

// The package-length encoding: the lead byte's top two bits give how many bytes follow, which
// carry the value above the lead byte's low nibble. Field lists use it for widths in bits.
Result<size_t> ReadEncodedLength(ByteReader& reader) {
  const uint8_t lead = TRY(reader.Read<uint8_t>());
  const size_t follow = lead >> 6;
  if (follow == 0) return lead & 0x3F;
  size_t length = lead & 0x0F;
  for (size_t i = 0; i < follow; ++i) {
    length |= size_t{TRY(reader.Read<uint8_t>())} << (4 + 8 * i);
  }
  return length;
}

// A package length counts its own bytes.
Result<size_t> ReadPackageLength(ByteReader& reader) {
  const size_t start = reader.Offset();
  const size_t length = TRY(ReadEncodedLength(reader));
  if (length < reader.Offset() - start) return Failure(EFI_VOLUME_CORRUPTED);
  return length;
}

Result<Object> Parse(ByteView table, size_t offset, size_t limit, int depth);

// The arguments of one row, read after its opcode; `object.size` ends the object.
Result<> ParseArguments(ByteView table, const OpcodeRow& row, size_t limit, int depth,
                        Object& object, ByteReader& reader) {
  size_t end = limit;
  bool packaged = false;
  for (const char* argument = row.arguments; *argument != '\0'; ++argument) {
    const size_t at = reader.Offset();
    if (*argument == 'P') {
      const size_t length = TRY(ReadPackageLength(reader));
      const size_t after = reader.Offset();
      if (length > limit - at || after > at + length) return Failure(EFI_VOLUME_CORRUPTED);
      end = at + length;
      // What follows must lie inside the package.
      reader = ByteReader(table.first(end));
      TRY(reader.Seek(after));
      packaged = true;
      continue;
    }
    Option option{.offset = at};
    switch (*argument) {
      case 'N':
        TRY(SkipNameString(reader));
        option.type = DataType::kNameString;
        break;
      case 'B':
        TRY(reader.Skip(1));
        option.type = DataType::kUint;
        break;
      case 'W':
        TRY(reader.Skip(2));
        option.type = DataType::kUint;
        break;
      case 'D':
        TRY(reader.Skip(4));
        option.type = DataType::kUint;
        break;
      case 'Q':
        TRY(reader.Skip(8));
        option.type = DataType::kUint;
        break;
      case 'S': {
        const ByteView rest = reader.Rest();
        const auto terminator = std::find(rest.begin(), rest.end(), uint8_t{0});
        if (terminator == rest.end()) return Failure(EFI_VOLUME_CORRUPTED);
        TRY(reader.Skip(static_cast<size_t>(terminator - rest.begin()) + 1));
        option.type = DataType::kString;
        break;
      }
      case 'T': {
        const Object argument_object = TRY(Parse(table, at, reader.Whole().size(), depth + 1));
        TRY(reader.Skip(argument_object.size));
        option.type = DataType::kOp;
        break;
      }
      default:  // a list: the rest of the package
        object.list = *argument == 'L'   ? ListKind::kTerms
                      : *argument == 'E' ? ListKind::kElements
                      : *argument == 'Y' ? ListKind::kBytes
                                         : ListKind::kFields;
        TRY(reader.Seek(end));
        option.type = DataType::kChild;
        break;
    }
    option.size = reader.Offset() - at;
    object.options[object.option_count++] = option;
  }
  object.size = (packaged ? end : reader.Offset()) - object.offset;
  return {};
}

Result<Object> Parse(ByteView table, size_t offset, size_t limit, int depth) {
  if (depth > kMaxDepth || limit > table.size() || offset > limit) {
    return Failure(EFI_VOLUME_CORRUPTED);
  }
  ByteReader reader(table.first(limit));
  TRY(reader.Seek(offset));
  Object object{.offset = offset};
  const uint8_t lead = TRY(reader.Peek<uint8_t>());
  const OpcodeRow* row = nullptr;
  if (StartsNameString(lead)) {
    TRY(SkipNameString(reader));
    object.options[0] = {DataType::kNameString, offset, reader.Offset() - offset};
    row = &kNameReferenceRow;
  } else {
    TRY(reader.Skip(1));
    object.opcode = lead;
    if (lead == kExtendedOpPrefix) object.opcode = 0x5B00 | TRY(reader.Read<uint8_t>());
    row = RowOf(object.opcode);
    if (row == nullptr) return Failure(EFI_VOLUME_CORRUPTED);
    object.options[0] = {DataType::kOpcode, offset, reader.Offset() - offset};
  }
  object.option_count = 1;
  TRY(ParseArguments(table, *row, limit, depth, object, reader));
  return object;
}

bool HasObjectList(const Object& object) {
  return object.list == ListKind::kTerms || object.list == ListKind::kElements ||
         object.list == ListKind::kFields;
}

// The first named field of a field list at or after `at`; the other elements are passed over.
Result<std::optional<Object>> FieldUnitAt(ByteView table, size_t at, size_t end) {
  ByteReader reader(table.first(end));
  TRY(reader.Seek(at));
  while (!reader.AtEnd()) {
    const size_t start = reader.Offset();
    const uint8_t lead = TRY(reader.Peek<uint8_t>());
    if (IsLeadNameChar(lead)) {
      TRY(ReadNameSeg(reader));
      TRY(ReadEncodedLength(reader));
      Object unit{.opcode = kFieldUnitOp, .offset = start, .size = reader.Offset() - start};
      unit.options[0] = {DataType::kNameString, start, kNameSegSize};
      unit.option_count = 1;
      return std::optional<Object>(unit);
    }
    TRY(reader.Skip(1));
    switch (lead) {
      case kReservedField:
        TRY(ReadEncodedLength(reader));
        break;
      case kAccessField:
        TRY(reader.Skip(2));
        break;
      case kExtendedAccessField:
        TRY(reader.Skip(3));
        break;
      case kConnectField:
        if (TRY(reader.Peek<uint8_t>()) == kBufferOp) {
          const Object buffer = TRY(Parse(table, reader.Offset(), end, 1));
          TRY(reader.Skip(buffer.size));
        } else {
          TRY(SkipNameString(reader));
        }
        break;
      default:
        return Failure(EFI_VOLUME_CORRUPTED);
    }
  }
  return std::optional<Object>{};
}

// The first object of the list at or after `at`, when one is there whole.
std::optional<Object> ListObjectAt(ByteView table, const Object& parent, size_t at) {
  const Option& list = parent.List();
  const size_t end = list.offset + list.size;
  if (at >= end) return std::nullopt;
  if (parent.list == ListKind::kFields) {
    auto unit = FieldUnitAt(table, at, end);
    return unit ? *unit : std::nullopt;
  }
  auto object = Parse(table, at, end, 0);
  if (!object) return std::nullopt;
  return *object;
}

std::optional<Object> FirstListObject(ByteView table, const Object& parent) {
  if (!HasObjectList(parent)) return std::nullopt;
  return ListObjectAt(table, parent, parent.List().offset);
}

// The absolute path that `name` gives in `scope`; false when it climbs above the root.
Result<bool> Resolve(std::span<const uint32_t> scope, const NamePath& name,
                     Vector<uint32_t>& path) {
  path.Clear();
  if (!name.absolute) {
    if (name.parents > scope.size()) return false;
    for (uint32_t seg : scope.first(scope.size() - name.parents)) TRY(path.Append(seg));
  }
  for (uint32_t seg : name.segments) TRY(path.Append(seg));
  return true;
}

Result<NamePath> NameOption(ByteView table, const Object& object, size_t index) {
  const Option& option = object.options[index];
  ByteReader reader(table.subspan(option.offset, option.size));
  return ReadNameString(reader);
}

const OpcodeRow& RowFor(const Object& object) {
  if (object.opcode == kDefinitionBlockOp) return kDefinitionBlockRow;
  if (object.opcode == kFieldUnitOp) return kFieldUnitRow;
  const OpcodeRow* row = RowOf(object.opcode);
  return row != nullptr ? *row : kNameReferenceRow;
}

// Calls `visit(object, scope_of_object, path_it_names_or_null)` for every object of the list of
// `parent` that the namespace sees at load time, and for objects in method bodies when
// `into_methods`. `visit` answers true to stop the walk.
template <typename Visit>
Result<bool> WalkNamespace(ByteView table, const Object& parent, Vector<uint32_t>& scope,
                           bool into_methods, int depth, Visit& visit) {
  if (depth > kMaxDepth) return false;
  Vector<uint32_t> path;
  for (auto child = FirstListObject(table, parent); child;
       child = ListObjectAt(table, parent, child->End())) {
    const OpcodeRow& row = RowFor(*child);
    const bool named = (row.flags & (kDefinesName | kScopeOnly)) != 0;
    bool resolved = false;
    if (named) {
      const NamePath name = TRY(NameOption(table, *child, row.name));
      resolved = TRY(Resolve(scope, name, path));
    }
    if (TRY(visit(*child, scope, resolved ? &path : nullptr))) return true;
    if (!HasObjectList(*child)) continue;
    // The names of a field list, like those of If and Else, are in the scope around them.
    if ((row.flags & kLoadTimeList) != 0 || child->list == ListKind::kFields) {
      if (TRY(WalkNamespace(table, *child, scope, into_methods, depth + 1, visit))) return true;
      continue;
    }
    const bool opens =
        (row.flags & kOpensScope) != 0 || (into_methods && (row.flags & kMethodBody) != 0);
    if (!opens || !resolved) continue;
    Vector<uint32_t> inner;
    for (uint32_t seg : path) TRY(inner.Append(seg));
    if (TRY(WalkNamespace(table, *child, inner, into_methods, depth + 1, visit))) return true;
  }
  return false;
}

bool SamePath(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  return std::ranges::equal(a, b);
}

// The scope that a path given at `from` is resolved in: the one `from` opens or stands in, or,
// for an object the walk does not reach (an argument, such as the package of a Name), the scope of
// the innermost object around it.
Result<> ScopeOf(ByteView table, const Object& from, Vector<uint32_t>& scope) {
  scope.Clear();
  if (from.opcode == kDefinitionBlockOp) return {};
  const Object block = DefinitionBlock(table);
  Vector<uint32_t> root;
  auto visit = [&](const Object& object, std::span<const uint32_t> object_scope,
                   const Vector<uint32_t>* path) -> Result<bool> {
    // The walk goes in the order of the table: nothing after `from` holds it.
    if (object.offset > from.offset) return true;
    const bool same = object.offset == from.offset && object.opcode == from.opcode;
    if (!same && from.offset >= object.End()) return false;
    // An object's own scope covers what its list holds, not its name.
    const OpcodeRow& row = RowFor(object);
    const bool opens = (row.flags & (kOpensScope | kMethodBody)) != 0 && path != nullptr &&
                       (same || from.offset >= object.List().offset);
    scope.Clear();
    for (uint32_t seg : opens ? std::span<const uint32_t>(*path) : object_scope) {
      TRY(scope.Append(seg));
    }
    return same;
  };
  TRY(WalkNamespace(table, block, root, /*into_methods=*/true, 0, visit));
  return {};
}

// The first definition of `target`, or else the first Scope that opens it; the root is the
// definition block itself.
Result<std::optional<Object>> FindAbsolute(ByteView table, std::span<const uint32_t> target) {
  const Object block = DefinitionBlock(table);
  if (target.empty()) return std::optional<Object>(block);
  std::optional<Object> definition;
  std::optional<Object> scope_op;
  Vector<uint32_t> root;
  auto visit = [&](const Object& object, std::span<const uint32_t>,
                   const Vector<uint32_t>* path) -> Result<bool> {
    if (path == nullptr || !SamePath(*path, target)) return false;
    if (object.opcode != kScopeOp) {
      definition = object;
      return true;
    }
    if (!scope_op) scope_op = object;
    return false;
  };
  TRY(WalkNamespace(table, block, root, /*into_methods=*/false, 0, visit));
  return definition ? definition : scope_op;
}

}  // namespace

Result<NamePath> ReadNameString(ByteReader& reader) {
  NamePath name;
  uint8_t lead = TRY(reader.Read<uint8_t>());
  if (lead == kRootChar) {
    name.absolute = true;
    lead = TRY(reader.Read<uint8_t>());
  } else {
    while (lead == kParentPrefix) {
      ++name.parents;
      lead = TRY(reader.Read<uint8_t>());
    }
  }
  size_t count = 1;
  if (lead == kNullName) return name;
  if (lead == kDualNamePrefix) {
    count = 2;
  } else if (lead == kMultiNamePrefix) {
    count = TRY(reader.Read<uint8_t>());
  } else {
    TRY(reader.Seek(reader.Offset() - 1));  // the lead byte begins the one segment
  }
  TRY(name.segments.Reserve(count));
  for (size_t i = 0; i < count; ++i) {
    const uint32_t seg = TRY(ReadNameSeg(reader));
    TRY(name.segments.Append(seg));
  }
  return name;
}

namespace {

Result<NamePath> ReadAslPath(ByteView bytes) {
  constexpr uint8_t kSeparator = '.';
  NamePath name;
  ByteReader reader(bytes);
  uint8_t c = TRY(reader.Read<uint8_t>());
  if (c == kRootChar) {
    name.absolute = true;
    c = TRY(reader.Read<uint8_t>());
  } else {
    while (c == kParentPrefix) {
      ++name.parents;
      c = TRY(reader.Read<uint8_t>());
    }
  }
  if (c == 0) return name;
  for (;;) {
    uint8_t seg[kNameSegSize] = {'_', '_', '_', '_'};
    size_t used = 0;
    for (; c != kSeparator && c != 0; c = TRY(reader.Read<uint8_t>())) {
      if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
      const bool fits = used == 0 ? IsLeadNameChar(c) : IsNameChar(c);
      if (used == kNameSegSize || !fits) return Failure(EFI_VOLUME_CORRUPTED);
      seg[used++] = c;
    }
    if (used == 0) return Failure(EFI_VOLUME_CORRUPTED);
    TRY(name.segments.Append(LoadFrom<uint32_t>(ByteView(seg, kNameSegSize))));
    if (c == 0) return name;
    c = TRY(reader.Read<uint8_t>());
  }
}

}  // namespace

Result<NamePath> ReadSearchPath(ByteView bytes) {
  ByteReader reader(bytes);
  auto encoded = ReadNameString(reader);
  if (encoded && encoded->segments.size() == 1 && !reader.AtEnd() &&
      *reader.Peek<uint8_t>() == '.') {
    if (auto text = ReadAslPath(bytes)) return text;
  }
  if (encoded) return encoded;
  return ReadAslPath(bytes);
}

Result<Object> ParseObject(ByteView table, size_t offset, size_t limit) {
  return Parse(table, offset, limit, 0);
}

Object DefinitionBlock(ByteView table) {
  Object block{.opcode = kDefinitionBlockOp, .offset = 0, .size = table.size()};
  const size_t start = std::min(kDefinitionBlockOffset, table.size());
  block.options[0] = {DataType::kNone, 0, 0};
  block.options[1] = {DataType::kChild, start, table.size() - start};
  block.option_count = 2;
  block.list = ListKind::kTerms;
  return block;
}

std::optional<Object> ChildAfter(ByteView table, const Object& parent, const Object* previous) {
  // The arguments that are objects come first.
  bool passed = previous == nullptr;
  for (size_t i = 1; i < parent.option_count; ++i) {
    const Option& option = parent.options[i];
    if (option.type != DataType::kOp) continue;
    if (passed) {
      auto object = Parse(table, option.offset, option.offset + option.size, 0);
      if (!object) return std::nullopt;
      return *object;
    }
    passed = previous->offset == option.offset;
  }
  if (passed) return FirstListObject(table, parent);
  // `previous` must be one of the list's objects: walk the list to it.
  for (auto child = FirstListObject(table, parent); child;
       child = ListObjectAt(table, parent, child->End())) {
    if (child->offset == previous->offset) return ListObjectAt(table, parent, child->End());
    if (child->offset > previous->offset) break;
  }
  return std::nullopt;
}

Result<std::optional<Object>> FindPath(ByteView table, const Object& from, const NamePath& path) {
  Vector<uint32_t> scope;
  TRY(ScopeOf(table, from, scope));
  Vector<uint32_t> target;
  const bool searched = !path.absolute && path.parents == 0 && path.segments.size() == 1;
  // AML looks for a single name in the scope, then in each scope around it.
  for (size_t depth = scope.size();; --depth) {
    if (!TRY(Resolve(std::span<const uint32_t>(scope).first(depth), path, target))) {
      return std::optional<Object>{};
    }
    auto found = TRY(FindAbsolute(table, target));
    if (found || !searched || depth == 0) return found;
  }
}

}  // namespace acpi::aml
