#include "ui/setup/lib/boot_enumeration.h"

#include "base/print/format.h"
#include "base/services.h"
#include "uefi/block_io.h"
#include "uefi/device_path.h"
#include "uefi/file.h"
#include "uefi/load_file.h"
#include "uefi/load_option.h"
#include "uefi/platform_boot_hook.h"
#include "ui/setup/lib/boot_option.h"
#include "ui/setup/lib/handles.h"
#include "ui/setup/lib/load_options.h"
#include "ui/setup/lib/setup_front_file.h"

namespace {

Result<> AddCandidate(Vector<BootLoadOption>& candidates, EFI_HANDLE handle,
                      std::span<const DescriptionHandler> handlers) {
  const auto path = PathOfHandle(handle);
  if (!path) return {};
  const WideString description = TRY(DescribeBootDevice(handle, handlers));
  if (description.empty()) return {};
  auto candidate =
      TRY(MakeLoadOption(kUnassignedOptionNumber, LoadOptionType::kBoot, LOAD_OPTION_ACTIVE,
                         description, *path, BytesOf(kEnumeratedOptionMark)));
  return candidates.Append(std::move(candidate));
}

bool IsWholeDisk(EFI_HANDLE handle, bool removable) {
  const auto* block_io = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(handle, EFI_BLOCK_IO_PROTOCOL_GUID);
  return block_io != nullptr && block_io->Media != nullptr && !block_io->Media->LogicalPartition &&
         static_cast<bool>(block_io->Media->RemovableMedia) == removable;
}

bool IsLegacyOption(const BootLoadOption& option) {
  const DevicePathNodes nodes = option.DevicePath.View().Nodes();
  return !nodes.empty() && (*nodes.begin()).Is(BBS_DEVICE_PATH, BBS_BBS_DP);
}

// --- The platform's hook, which sees the candidates as plain records --------------------------

Result<Vector<PLATFORM_BOOT_OPTION>> RecordsOf(std::span<const BootLoadOption> options) {
  Vector<PLATFORM_BOOT_OPTION> records;
  TRY(records.Reserve(options.size()));
  for (const BootLoadOption& option : options) {
    TRY(records.Append(
        PLATFORM_BOOT_OPTION{.OptionNumber = option.Number,
                             .OptionType = static_cast<UINT32>(option.Type),
                             .Attributes = option.Attributes,
                             .Description = const_cast<CHAR16*>(option.Description.c_str()),
                             .FilePath = option.DevicePath.get(),
                             .OptionalData = const_cast<uint8_t*>(option.OptionalData.data()),
                             .OptionalDataSize = static_cast<UINT32>(option.OptionalData.size()),
                             .VendorGuid = option.VendorGuid,
                             .Status = option.Status,
                             .ExitData = nullptr,
                             .ExitDataSize = 0}));
  }
  return records;
}

// Takes over the hook's answer: every record is checked and copied, and all of it is freed.
Result<Vector<BootLoadOption>> OptionsOfHookAnswer(PLATFORM_BOOT_OPTION* answer, UINTN count) {
  Vector<BootLoadOption> options;
  Result<> taken;
  for (UINTN i = 0; i < count; ++i) {
    PLATFORM_BOOT_OPTION& record = answer[i];
    const auto path = ViewOfDevicePath(record.FilePath);
    if (taken && path && record.OptionType < kLoadOptionTypeCount) {
      auto option = MakeLoadOption(
          record.OptionNumber, static_cast<LoadOptionType>(record.OptionType), record.Attributes,
          ViewOf(record.Description), *path,
          record.OptionalData != nullptr ? BytesAt(record.OptionalData, record.OptionalDataSize)
                                         : ByteView());
      if (option) {
        taken = options.Append(std::move(*option));
      } else {
        taken = Failure(option.error());
      }
    }
    PoolFree(record.Description);
    PoolFree(record.FilePath);
    PoolFree(record.OptionalData);
    PoolFree(record.ExitData);
  }
  PoolFree(answer);
  TRY(taken);
  return options;
}

Result<> LetPlatformRefine(Vector<BootLoadOption>& candidates) {
  auto* hook = FindProtocol<PLATFORM_BOOT_HOOK_PROTOCOL>(PLATFORM_BOOT_HOOK_PROTOCOL_GUID);
  if (hook == nullptr) return {};
  const Vector<PLATFORM_BOOT_OPTION> records = TRY(RecordsOf(candidates));
  PLATFORM_BOOT_OPTION* answer = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(hook->RefineBootOptions(records.data(), records.size(), &answer, &count))) {
    return {};
  }
  candidates = TRY(OptionsOfHookAnswer(answer, count));
  return {};
}

}  // namespace

Result<> NumberEqualDescriptions(std::span<BootLoadOption> candidates) {
  // The texts as the devices gave them: a renamed one must not count as a new name.
  Vector<WideString> original;
  for (const BootLoadOption& candidate : candidates) {
    WideString text = TRY(WideString::From(candidate.Description));
    TRY(original.Append(std::move(text)));
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    size_t same = 0;
    for (size_t j = 0; j < i; ++j) {
      if (original[j].View() == original[i].View()) ++same;
    }
    if (same == 0) continue;
    WideString numbered = TRY(WideString::From(original[i]));
    CHAR16 suffix[24] = {};
    FormatWide(suffix, sizeof(suffix), u" %d", same + 1);
    TRY(numbered.Append(ViewOf(suffix)));
    candidates[i].Description = std::move(numbered);
  }
  return {};
}

Result<Vector<BootLoadOption>> EnumerateBootCandidates(
    std::span<const DescriptionHandler> handlers) {
  Vector<BootLoadOption> candidates;
  const HandleList disks = HandlesWith(EFI_BLOCK_IO_PROTOCOL_GUID);
  for (bool removable : {true, false}) {
    for (EFI_HANDLE handle : disks) {
      if (IsWholeDisk(handle, removable)) TRY(AddCandidate(candidates, handle, handlers));
    }
  }
  for (EFI_HANDLE handle : HandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
    if (!HasProtocol(handle, EFI_BLOCK_IO_PROTOCOL_GUID)) {
      TRY(AddCandidate(candidates, handle, handlers));
    }
  }
  for (EFI_HANDLE handle : HandlesWith(EFI_LOAD_FILE_PROTOCOL_GUID)) {
    const auto path = PathOfHandle(handle);
    if (path && !IsSetupApplicationPath(*path)) TRY(AddCandidate(candidates, handle, handlers));
  }
  TRY(NumberEqualDescriptions(candidates));
  return candidates;
}

void RefreshBootOptions(std::span<const DescriptionHandler> handlers) {
  auto candidates = EnumerateBootCandidates(handlers);
  if (!candidates) return;
  (void)LetPlatformRefine(*candidates);

  const auto stored = LoadBootOptions();
  if (!stored) return;
  for (const BootLoadOption& option : *stored) {
    if (!IsLegacyOption(option) && IsEnumeratedOptionMark(option.OptionalData.View()) &&
        !LocateLoadOption(option, *candidates)) {
      (void)RemoveLoadOptionVariable(option.Number, LoadOptionType::kBoot);
    }
  }
  for (BootLoadOption& candidate : *candidates) {
    if (!LocateLoadOption(candidate, *stored)) (void)AppendLoadOptionVariable(candidate);
  }
}
