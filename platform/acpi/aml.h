// A reader of AML, the byte code of the DSDT and SSDTs, as far as the SDT protocol's object
// interface needs it: what object starts at an offset, how long it is, where each of its
// arguments lies, which objects its lists hold, and where a name path is defined. Everything is
// read from one table's bytes and never past the end of the list an object was found in.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/vector.h"

namespace acpi::aml {

// The kinds of data the SDT protocol reports (EFI_ACPI_DATA_TYPE).
enum class DataType : uint32_t {
  kNone = 0,
  kOpcode = 1,
  kNameString = 2,
  kOp = 3,
  kUint = 4,
  kString = 5,
  kChild = 6,
};

// The definition block of a DSDT or SSDT follows the 36-byte table header.
inline constexpr size_t kDefinitionBlockOffset = 36;

// Opcodes of the extended page are 0x5B followed by a second byte; they are kept as 0x5Bxx.
inline constexpr uint8_t kExtendedOpPrefix = 0x5B;
inline constexpr uint16_t kNameReference = 0;  // an object that is only a name string

// One argument of an object, as an offset and a size within the table.
struct Option {
  DataType type = DataType::kNone;
  size_t offset = 0;
  size_t size = 0;
};

// What a list at the end of an object holds.
enum class ListKind : uint8_t { kNone, kTerms, kElements, kBytes, kFields };

// One object: an opcode (or a bare name) with its arguments. Option 0 is the opcode itself (the
// name, for a bare name); a list, when the object has one, is the last option.
struct Object {
  static constexpr size_t kMaxOptions = 8;

  uint16_t opcode = kNameReference;
  size_t offset = 0;
  size_t size = 0;
  Option options[kMaxOptions];
  size_t option_count = 0;
  ListKind list = ListKind::kNone;

  size_t End() const { return offset + size; }
  const Option& List() const { return options[option_count - 1]; }
};

// The object at `offset` of `table`, whose bytes must end by `limit`. EFI_VOLUME_CORRUPTED when
// the bytes there are not one whole object.
Result<Object> ParseObject(ByteView table, size_t offset, size_t limit);

// The child of `parent` after `previous` (the first child when `previous` is null): the
// arguments that are objects themselves, then the objects of its list of terms or package
// elements, or the named fields of its field list (objects whose option 0 is their name). None once
// the list is done, where it is damaged, or when `previous` is no child of `parent`.
std::optional<Object> ChildAfter(ByteView table, const Object& parent, const Object* previous);

// The children of a whole definition block are its top-level terms.
Object DefinitionBlock(ByteView table);

// A name path: absolute, or relative with a number of parent prefixes; then its segments.
struct NamePath {
  bool absolute = false;
  size_t parents = 0;
  Vector<uint32_t> segments;
};

// The encoded name string at the reader's position (root or parent prefixes, then a single,
// dual or multiple name path, or the null name).
Result<NamePath> ReadNameString(ByteReader& reader);

// Where a name string's bytes end, for a caller's buffer whose length is not known: the string
// describes its own length, at most kMaxNameStringSize bytes.
inline constexpr size_t kMaxNameStringSize = 2 + 255 + 255 * 4;

// A path as FindPath's callers write it: AML's encoding, or the ASL text ("\_SB.PCI0", "^FLD0";
// names of one to four characters, padded with '_', a zero byte at the end) that drivers written
// for other firmware pass. The two agree but where a single name of four characters is followed
// by a dot, which only the text can mean. Read from the front, never further than the path goes.
Result<NamePath> ReadSearchPath(ByteView bytes);

// The object of `table` that `path` names, resolved from the scope of `from` (the scope it opens,
// or the one it stands in, or that of the object it is an argument of): the first definition of
// that name, or else the first Scope that opens it; a path to the root itself gives the definition
// block. A single name without prefixes is searched for from that scope up to the root, as AML
// resolves it. Nothing when the table defines no such name.
Result<std::optional<Object>> FindPath(ByteView table, const Object& from, const NamePath& path);

}  // namespace acpi::aml
