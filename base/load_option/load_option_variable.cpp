#include "base/load_option/load_option_variable.h"

#include <cstring>

#include "base/services.h"
#include "uefi/global_variable.h"
#include "uefi/variable_freeze.h"

namespace {

constexpr UINT32 kStoredOptionAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kRecoveryOptionAttributes =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

Result<WideString> TextOfBytes(ByteView bytes) {
  WideString text;
  TRY(text.Reserve(bytes.size() / sizeof(CHAR16)));
  for (size_t at = 0; at + sizeof(CHAR16) <= bytes.size(); at += sizeof(CHAR16)) {
    TRY(text.Append(LoadFrom<CHAR16>(bytes, at)));
  }
  return text;
}

// The variable service takes the request for a variable that exists: a freeze before the write
// would refuse the write itself.
void FreezeVariable(const OptionVariableName& name) {
  auto* freeze =
      FindProtocol<VARIABLE_FREEZE_SERVICE_PROTOCOL>(VARIABLE_FREEZE_SERVICE_PROTOCOL_GUID);
  if (freeze != nullptr) (void)freeze->FreezeVariable(freeze, name.c_str(), &EFI_GLOBAL_VARIABLE);
}

}  // namespace

Result<BootLoadOption> ReadLoadOption(WideView name, const EFI_GUID& vendor) {
  const auto parsed = ParseLoadOptionName(name);
  if (!parsed) return Failure(EFI_INVALID_PARAMETER);
  const OptionVariableName variable(parsed->type, parsed->number);

  const VariableValue value = TRY(ReadVariableAllocated(variable.c_str(), vendor));
  if (value.size == 0) return Failure(EFI_NOT_FOUND);
  const LoadOptionView stored = TRY(ParseLoadOption(value.View()));

  BootLoadOption option;
  option.Number = parsed->number;
  option.Type = parsed->type;
  option.Attributes = stored.attributes;
  option.Description = TRY(TextOfBytes(stored.description));
  option.DevicePath = TRY(OwnedDevicePath::CopyOf(stored.device_path));
  option.FurtherPaths = TRY(Buffer::CopyOf(stored.further_paths));
  option.OptionalData = TRY(Buffer::CopyOf(stored.optional_data));
  option.VendorGuid = vendor;
  return option;
}

Result<> WriteLoadOption(const BootLoadOption& option) {
  if (option.Number >= kUnassignedOptionNumber || option.DevicePath.empty() ||
      !IsValidLoadOptionType(option.Type)) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  Buffer data =
      TRY(EncodeLoadOption(option.Attributes, option.Description.View(), option.DevicePath.View(),
                           option.OptionalData.View(), option.FurtherPaths.View()));
  const OptionVariableName name(option.Type, static_cast<UINT16>(option.Number));
  const bool recovery = option.Type == LoadOptionType::kPlatformRecovery;
  TRY_STATUS(TheRuntimeServices()->SetVariable(
      const_cast<CHAR16*>(name.c_str()), const_cast<EFI_GUID*>(&EFI_GLOBAL_VARIABLE),
      recovery ? kRecoveryOptionAttributes : kStoredOptionAttributes, data.size(), data.data()));
  if (recovery) FreezeVariable(name);
  return {};
}
