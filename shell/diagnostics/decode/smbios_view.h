// What the smbiosview command shows of one SMBIOS table: its entry point, the query it runs, then
// either the statistics of every structure or the structures asked for, each dumped and decoded.
// The command finds the entry points in the configuration table and parses its options; these
// are the passes it runs over the 2.x table and the 3.0 table.
#pragma once

#include "shell/diagnostics/decode/smbios_decode.h"

namespace decode {

// How much the decoding shows. The command starts at kDetail and -a raises it to kAll; both
// print the same, except for the name shown with the query.
enum class DisplayLevel : UINT8 { kNone, kOutline, kNormal, kDetail, kAll };

const CHAR16* DisplayLevelName(DisplayLevel level);

inline constexpr UINT8 kAnyStructureType = 0xFE;

struct SmbiosQuery {
  UINT8 type = kAnyStructureType;  // -t: only structures of this type
  bool by_handle = false;          // -h: only the structure with this handle
  UINT16 handle = 0;
  bool statistics = false;  // -s: the statistics instead of the structures
  DisplayLevel level = DisplayLevel::kDetail;
};

// A pass over the table of a 2.x ("_SM_") or a 3.0 ("_SM3_") entry point, whose bytes are
// `entry_point`. The table is read from physical memory. EFI_NOT_FOUND when the command ends
// there with SHELL_NOT_FOUND: a damaged entry point (message printed), no memory for the
// statistics (message printed), a 3.0 table without its end within its maximum size, or Ctrl-C.
Result<> ShowSmbios2Table(TextSink& sink, PhysicalMemory& memory, ByteView entry_point,
                          const SmbiosQuery& query);
Result<> ShowSmbios3Table(TextSink& sink, PhysicalMemory& memory, ByteView entry_point,
                          const SmbiosQuery& query);

// The entry points as the command prints them.
void PrintSmbiosEntryPoint(TextSink& sink, ByteView entry_point);
void PrintSmbios3EntryPoint(TextSink& sink, ByteView entry_point);

}  // namespace decode
