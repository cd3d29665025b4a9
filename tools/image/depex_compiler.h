// Compiles the dependency expression text of zera_module(... DEPEX ...) into the postfix bytes of
// a depex section.
//
//   expression := [SOR] condition | BEFORE guid | AFTER guid
//   condition  := term { OR term }
//   term       := factor { AND factor }
//   factor     := NOT factor | TRUE | FALSE | guid | ( condition )
//   guid       := {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} | NAME
//
// NOT binds tightest, then AND, then OR. A NAME is a GUID constant of the interface headers, spelt
// as in C++, that guid_names.cpp lists. SOR, BEFORE and AFTER are for DXE and MM modules only.
//   "TRUE"
//   "EFI_FIRMWARE_FILE_SYSTEM2_GUID AND NOT {5328FBE8-EEBD-4C27-8093-3DB1C8EAD522}"
#pragma once

#include <string_view>

#include "base/formats/depex.h"
#include "tools/image/tool.h"

namespace image {

Bytes CompileDepex(std::string_view text, DepexPhase phase);

// The GUID a name in an expression stands for.
std::optional<EFI_GUID> GuidByName(std::string_view name);

}  // namespace image
