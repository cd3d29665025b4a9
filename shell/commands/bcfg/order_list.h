// What the parts of bcfg share: the order list of the options edited, variables of the global
// namespace, and the option text of -opt.
#pragma once

#include "base/load_option/load_option.h"
#include "base/vector.h"
#include "shell/lib/command.h"

struct BcfgTarget {
  LoadOptionType type;  // kBoot or kDriver
  Vector<UINT16> order;
  bool IsBoot() const { return type == LoadOptionType::kBoot; }
};

// The whole variable; EFI_NOT_FOUND when it does not exist.
Result<Buffer> ReadGlobalVariable(WideView name);
Result<> WriteGlobalVariable(WideView name, ByteView data);

// bcfg driver|boot -opt # ...: optional data or a hot key for the option at position #.
SHELL_STATUS RunOptionalData(CommandContext& context, BcfgTarget& target, WideView text);
