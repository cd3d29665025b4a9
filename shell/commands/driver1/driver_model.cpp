// The driver-model commands' view of the handle database.
#include "shell/commands/driver1/driver_model.h"

#include <algorithm>

#include "base/buffer.h"
#include "base/device_path/reader.h"
#include "base/language.h"
#include "base/pool.h"
#include "base/services.h"
#include "shell/lib/number_text.h"
#include "shell/lib/shell_library.h"
#include "uefi/component_name.h"
#include "uefi/global_variable.h"
#include "uefi/pci_io.h"

EFI_HANDLE HandleOfWord(HandleIndex& handles, WideView word) {
  auto index = ParseNumberText(word, {.force_hex = true});
  if (!index) return nullptr;
  return handles.IndexToHandle(static_cast<UINTN>(*index));
}

WideString DeviceNameOf(EFI_HANDLE handle, UINT32 flags, const CHAR8* language) {
  EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
  CHAR16* name = nullptr;
  if (shell == nullptr ||
      EFI_ERROR(shell->GetDeviceName(handle, flags, const_cast<CHAR8*>(language), &name)) ||
      name == nullptr) {
    return {};
  }
  Pooled<CHAR16> owned = Pooled<CHAR16>::Adopt(name);
  return WideString::From(ViewOf(name)).value_or(WideString());
}

bool Carries(EFI_HANDLE handle, const EFI_GUID& protocol) {
  EFI_GUID guid = protocol;
  return !EFI_ERROR(TheBootServices()->OpenProtocol(handle, &guid, nullptr, TheImageHandle(),
                                                    nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

Vector<EFI_HANDLE> RelatedHandles(EFI_HANDLE driver, EFI_HANDLE controller, UINTN mask) {
  return FindRelatedHandles(*TheBootServices(), driver, controller, mask)
      .value_or(Vector<EFI_HANDLE>());
}

Result<Language> LanguageOf(std::optional<WideView> value) {
  Language language;
  if (!value) return language;
  for (CHAR16 character : *value) TRY(language.text.Append(static_cast<CHAR8>(character)));
  TRY(language.text.Append(CHAR8{0}));
  return language;
}

SHELL_STATUS HandleResultOf(EFI_STATUS status) {
  if (!EFI_ERROR(status)) return SHELL_SUCCESS;
  if (status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  if (status == EFI_INVALID_PARAMETER) return SHELL_INVALID_PARAMETER;
  return SHELL_NOT_FOUND;
}

namespace {

constexpr UINT8 kUsbClassNode = 15;
constexpr UINT8 kUsbWwidNode = 16;
constexpr UINT8 kSerialBusClass = 0x0C;
constexpr UINT8 kUsbSubClass = 0x03;
constexpr UINT32 kClassCodeOffset = 9;  // programming interface, sub-class, base class

// A USB device is reached through the host controllers, which PCI names by their class code.
bool ConnectThroughUsbHosts(EFI_BOOT_SERVICES& boot, EFI_DEVICE_PATH_PROTOCOL* instance,
                            EFI_STATUS& failure) {
  auto bridges = ListHandlesByProtocol(boot, &EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID);
  if (!bridges) {
    failure = bridges.error();
    return false;
  }
  for (EFI_HANDLE bridge : *bridges) (void)boot.ConnectController(bridge, nullptr, nullptr, FALSE);
  bool connected = false;
  auto functions = ListHandlesByProtocol(boot, &EFI_PCI_IO_PROTOCOL_GUID);
  for (EFI_HANDLE function : std::move(functions).value_or(Vector<EFI_HANDLE>())) {
    EFI_GUID guid = EFI_PCI_IO_PROTOCOL_GUID;
    EFI_PCI_IO_PROTOCOL* pci = nullptr;
    if (EFI_ERROR(boot.HandleProtocol(function, &guid, reinterpret_cast<void**>(&pci)))) continue;
    UINT8 code[3] = {};
    if (EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint8, kClassCodeOffset, 3, code))) continue;
    if (code[2] != kSerialBusClass || code[1] != kUsbSubClass) continue;
    if (!EFI_ERROR(boot.ConnectController(function, nullptr, instance, FALSE))) connected = true;
  }
  return connected;
}

// Down the path: each pass finds the deepest handle that exists and lets its drivers make the
// next one.
bool ConnectAlongPath(EFI_BOOT_SERVICES& boot, EFI_DEVICE_PATH_PROTOCOL* instance) {
  EFI_HANDLE previous = nullptr;
  for (;;) {
    EFI_GUID guid = EFI_DEVICE_PATH_PROTOCOL_GUID;
    EFI_DEVICE_PATH_PROTOCOL* remaining = instance;
    EFI_HANDLE handle = nullptr;
    if (EFI_ERROR(boot.LocateDevicePath(&guid, &remaining, &handle)) || handle == previous) {
      return false;
    }
    previous = handle;
    if (EFI_ERROR(boot.ConnectController(handle, nullptr, remaining, FALSE))) return false;
    if (remaining->Type == END_DEVICE_PATH_TYPE) return true;
  }
}

}  // namespace

EFI_STATUS ConnectConsoleVariable(WideView name) {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  auto text = WideString::From(name);
  if (!text) return EFI_OUT_OF_RESOURCES;
  EFI_GUID global = EFI_GLOBAL_VARIABLE;
  UINTN size = 0;
  EFI_STATUS status = runtime->GetVariable(text->data(), &global, nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return status;
  auto value = Buffer::Allocate(size);
  if (!value) return EFI_OUT_OF_RESOURCES;
  status = runtime->GetVariable(text->data(), &global, nullptr, &size, value->data());
  if (EFI_ERROR(status)) return status;
  auto path = DevicePathView::Parse(value->View().first(size));
  if (!path) return EFI_UNSUPPORTED;
  bool connected = false;
  bool any = false;
  for (DevicePathNodes nodes : path->EachInstance()) {
    any = true;
    // The instance alone, closed by an end-of-entire-path node.
    auto instance = Buffer::Allocate(nodes.Bytes().size() + kDevicePathHeaderSize);
    if (!instance) return EFI_OUT_OF_RESOURCES;
    std::ranges::copy(nodes.Bytes(), instance->data());
    UINT8* end = instance->data() + nodes.Bytes().size();
    end[0] = END_DEVICE_PATH_TYPE;
    end[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    end[2] = kDevicePathHeaderSize;
    end[3] = 0;
    auto* start = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(instance->data());
    const bool usb = !nodes.empty() && start->Type == MESSAGING_DEVICE_PATH &&
                     (start->SubType == kUsbClassNode || start->SubType == kUsbWwidNode);
    if (usb) {
      EFI_STATUS failure = EFI_SUCCESS;
      if (ConnectThroughUsbHosts(boot, start, failure)) connected = true;
      if (EFI_ERROR(failure)) return failure;
    } else if (ConnectAlongPath(boot, start)) {
      connected = true;
    }
  }
  if (!any) return EFI_UNSUPPORTED;
  return connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

WideString DriverNameOf(EFI_HANDLE driver, const CHAR8* language) {
  EFI_BOOT_SERVICES& boot = *TheBootServices();
  for (const EFI_GUID& protocol :
       {EFI_COMPONENT_NAME2_PROTOCOL_GUID, EFI_COMPONENT_NAME_PROTOCOL_GUID}) {
    EFI_GUID guid = protocol;
    EFI_COMPONENT_NAME_PROTOCOL* names = nullptr;
    if (EFI_ERROR(boot.HandleProtocol(driver, &guid, reinterpret_cast<void**>(&names))) ||
        names == nullptr || names->SupportedLanguages == nullptr) {
      continue;
    }
    Pooled<CHAR8> chosen = SelectPreferredLanguage(names->SupportedLanguages, language);
    CHAR16* name = nullptr;
    if (!chosen || EFI_ERROR(names->GetDriverName(names, chosen.get(), &name)) || name == nullptr) {
      continue;
    }
    return WideString::From(ViewOf(name)).value_or(WideString());
  }
  return {};
}

Vector<EFI_HANDLE> HandlesInIndexOrder(HandleIndex& handles) {
  Vector<EFI_HANDLE> ordered;
  auto all = ListHandlesByProtocol(*TheBootServices(), nullptr);
  if (!all) return ordered;
  UINTN highest = 0;
  for (EFI_HANDLE handle : *all) highest = std::max(highest, handles.HandleToIndex(handle));
  for (UINTN index = 1; index <= highest; ++index) {
    if (EFI_HANDLE handle = handles.IndexToHandle(index)) (void)ordered.Append(handle);
  }
  return ordered;
}
