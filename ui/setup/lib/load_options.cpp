#include "ui/setup/lib/load_options.h"

#include <algorithm>

#include "base/load_option/load_option_variable.h"
#include "base/services.h"
#include "uefi/global_variable.h"
#include "ui/setup/lib/variables.h"

namespace {

constexpr size_t kOptionNumbers = 0x10000;

Result<WideString> OrderName(LoadOptionType type) {
  return WideString::From(LoadOptionOrderName(type));
}

// An absent or damaged option is gone for good; any other failure to read it says nothing about
// the option itself.
bool IsGoneForGood(EFI_STATUS status) {
  return status == EFI_NOT_FOUND || status == EFI_INVALID_PARAMETER;
}

}  // namespace

Result<Vector<UINT16>> ReadOptionOrder(LoadOptionType type) {
  Vector<UINT16> order;
  if (LoadOptionOrderName(type).empty()) return order;
  const auto name = TRY(OrderName(type));
  const auto stored = ReadGlobalVariableAllocated(name.c_str());
  if (!stored) {
    if (stored.error() == EFI_NOT_FOUND) return order;
    return Failure(stored.error());
  }
  const ByteView bytes = stored->View();
  TRY(order.Reserve(bytes.size() / sizeof(UINT16)));
  for (size_t at = 0; at + sizeof(UINT16) <= bytes.size(); at += sizeof(UINT16)) {
    TRY(order.Append(LoadFrom<UINT16>(bytes, at)));
  }
  return order;
}

Result<> WriteOptionOrder(LoadOptionType type, std::span<const UINT16> order) {
  const auto name = TRY(OrderName(type));
  const ByteView bytes(reinterpret_cast<const uint8_t*>(order.data()), order.size_bytes());
  if (bytes.empty()) return DeleteVariable(name.c_str(), EFI_GLOBAL_VARIABLE);
  return WriteVariable(name.c_str(), EFI_GLOBAL_VARIABLE, kNonVolatileVariable, bytes);
}

Result<Vector<BootLoadOption>> LoadOptionsInOrder(LoadOptionType type) {
  const Vector<UINT16> order = TRY(ReadOptionOrder(type));
  Vector<BootLoadOption> options;
  for (UINT16 number : order) {
    const OptionVariableName name(type, number);
    auto option = ReadLoadOption(name.View(), EFI_GLOBAL_VARIABLE);
    if (option) {
      TRY(options.Append(std::move(*option)));
    } else if (IsGoneForGood(option.error())) {
      (void)RemoveLoadOptionVariable(number, type);
    }
  }
  return options;
}

Result<UINT16> LowestFreeNumber(std::span<const UINT16> order, std::optional<UINT16> reserved) {
  // Only the numbers up to the count of taken ones can all be in use; a bitmap of those keeps a
  // long order (the operating system writes it) from costing a search per candidate.
  const size_t candidates = std::min(order.size() + (reserved ? 1 : 0) + 1, kOptionNumbers);
  Buffer taken = TRY(Buffer::Zeroed((candidates + 7) / 8));
  auto mark = [&](size_t number) {
    if (number < candidates) taken[number / 8] |= static_cast<uint8_t>(1u << (number % 8));
  };
  for (UINT16 number : order) mark(number);
  if (reserved) mark(*reserved);
  for (size_t number = 0; number < candidates; ++number) {
    if ((taken[number / 8] & (1u << (number % 8))) == 0) return static_cast<UINT16>(number);
  }
  return Failure(EFI_OUT_OF_RESOURCES);
}

Result<UINT16> FirstFreeOptionNumber(LoadOptionType type) {
  const Vector<UINT16> order = TRY(ReadOptionOrder(type));
  std::optional<UINT16> boot_next;
  if (type == LoadOptionType::kBoot)
    boot_next = ReadUint16Variable(u"BootNext", EFI_GLOBAL_VARIABLE);
  return LowestFreeNumber(order, boot_next);
}

Result<> AppendLoadOptionVariable(BootLoadOption& option) {
  if (static_cast<UINT32>(option.Type) > static_cast<UINT32>(LoadOptionType::kBoot) ||
      option.Number > kUnassignedOptionNumber) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (option.Number == kUnassignedOptionNumber)
    option.Number = TRY(FirstFreeOptionNumber(option.Type));

  Vector<UINT16> order = TRY(ReadOptionOrder(option.Type));
  if (std::ranges::find(order, option.Number) != order.end()) return Failure(EFI_ALREADY_STARTED);
  TRY(order.Append(static_cast<UINT16>(option.Number)));
  TRY(WriteOptionOrder(option.Type, order));
  if (const auto written = WriteLoadOption(option); !written) {
    (void)RemoveLoadOptionVariable(option.Number, option.Type);
    return written;
  }
  return {};
}

Result<> RemoveLoadOptionVariable(UINTN number, LoadOptionType type) {
  if (!IsValidLoadOptionType(type) || number >= kUnassignedOptionNumber) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  if (type != LoadOptionType::kPlatformRecovery) {
    Vector<UINT16> order = TRY(ReadOptionOrder(type));
    if (const auto found = std::ranges::find(order, number); found != order.end()) {
      order.Erase(static_cast<size_t>(found - order.begin()));
      TRY(WriteOptionOrder(type, order));
    }
  }
  const OptionVariableName name(type, static_cast<UINT16>(number));
  return WriteVariable(name.c_str(), EFI_GLOBAL_VARIABLE, 0, {});
}
