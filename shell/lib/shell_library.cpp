// Finding the shell's interfaces for a command, and the file operations over them.
#include "shell/lib/shell_library.h"

#include "base/file/file_handle.h"
#include "base/services.h"

namespace {

constinit ShellInterfaces g_interfaces;

EFI_FILE_PROTOCOL* AsFile(SHELL_FILE_HANDLE file) { return static_cast<EFI_FILE_PROTOCOL*>(file); }

// Through the shell protocol.
EFI_FILE_INFO* ShellGetInfo(SHELL_FILE_HANDLE file) {
  return g_interfaces.shell->GetFileInfo(file);
}
EFI_STATUS ShellSetInfo(SHELL_FILE_HANDLE file, const EFI_FILE_INFO* info) {
  return g_interfaces.shell->SetFileInfo(file, info);
}
EFI_STATUS ShellRead(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return g_interfaces.shell->ReadFile(file, size, buffer);
}
EFI_STATUS ShellWrite(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return g_interfaces.shell->WriteFile(file, size, buffer);
}
EFI_STATUS ShellClose(SHELL_FILE_HANDLE file) { return g_interfaces.shell->CloseFile(file); }
EFI_STATUS ShellDelete(SHELL_FILE_HANDLE file) { return g_interfaces.shell->DeleteFile(file); }
EFI_STATUS ShellGetPosition(SHELL_FILE_HANDLE file, UINT64* position) {
  return g_interfaces.shell->GetFilePosition(file, position);
}
EFI_STATUS ShellSetPosition(SHELL_FILE_HANDLE file, UINT64 position) {
  return g_interfaces.shell->SetFilePosition(file, position);
}
EFI_STATUS ShellFlush(SHELL_FILE_HANDLE file) { return g_interfaces.shell->FlushFile(file); }
EFI_STATUS ShellGetSize(SHELL_FILE_HANDLE file, UINT64* size) {
  return g_interfaces.shell->GetFileSize(file, size);
}

constexpr FileOperationTable kShellFileOperations = {
    ShellGetInfo, ShellSetInfo,     ShellRead,        ShellWrite, ShellClose,
    ShellDelete,  ShellGetPosition, ShellSetPosition, ShellFlush, ShellGetSize,
};

// Straight on the file protocol.
EFI_FILE_INFO* DirectGetInfo(SHELL_FILE_HANDLE file) {
  return FileReadInfo(AsFile(file)).Release();
}
EFI_STATUS DirectSetInfo(SHELL_FILE_HANDLE file, const EFI_FILE_INFO* info) {
  return FileWriteInfo(AsFile(file), info);
}
EFI_STATUS DirectRead(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return FileRead(AsFile(file), size, buffer);
}
EFI_STATUS DirectWrite(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return FileWrite(AsFile(file), size, buffer);
}
EFI_STATUS DirectClose(SHELL_FILE_HANDLE file) { return FileClose(AsFile(file)); }
EFI_STATUS DirectDelete(SHELL_FILE_HANDLE file) { return FileDelete(AsFile(file)); }
EFI_STATUS DirectGetPosition(SHELL_FILE_HANDLE file, UINT64* position) {
  return FileGetPosition(AsFile(file), position);
}
EFI_STATUS DirectSetPosition(SHELL_FILE_HANDLE file, UINT64 position) {
  return FileSetPosition(AsFile(file), position);
}
EFI_STATUS DirectFlush(SHELL_FILE_HANDLE file) { return FileFlush(AsFile(file)); }
EFI_STATUS DirectGetSize(SHELL_FILE_HANDLE file, UINT64* size) {
  auto got = FileGetSize(AsFile(file));
  if (!got) return got.error();
  *size = *got;
  return EFI_SUCCESS;
}

constexpr FileOperationTable kDirectFileOperations = {
    DirectGetInfo, DirectSetInfo,     DirectRead,        DirectWrite, DirectClose,
    DirectDelete,  DirectGetPosition, DirectSetPosition, DirectFlush, DirectGetSize,
};

void* OpenOnImage(EFI_HANDLE handle, const EFI_GUID& guid, EFI_HANDLE agent) {
  void* interface = nullptr;
  EFI_GUID copy = guid;
  if (EFI_ERROR(TheBootServices()->OpenProtocol(handle, &copy, &interface, agent, nullptr,
                                                EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return interface;
}

bool IsLegacyEnvironment(const void* interface) {
  return interface != nullptr &&
         static_cast<const SHELL_ENVIRONMENT2*>(interface)->Identification ==
             SHELL_ENVIRONMENT2_IDENTIFICATION;
}

void FindLegacyEnvironment(EFI_HANDLE image_handle) {
  void* on_image = OpenOnImage(image_handle, SHELL_ENVIRONMENT2_PROTOCOL_GUID, image_handle);
  if (IsLegacyEnvironment(on_image)) {
    g_interfaces.legacy_environment = static_cast<SHELL_ENVIRONMENT2*>(on_image);
    return;
  }
  EFI_GUID guid = SHELL_ENVIRONMENT2_PROTOCOL_GUID;
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (EFI_ERROR(
          TheBootServices()->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles))) {
    return;
  }
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  for (UINTN index = 0; index < count; ++index) {
    void* candidate = OpenOnImage(handles[index], guid, image_handle);
    if (IsLegacyEnvironment(candidate)) {
      g_interfaces.legacy_environment = static_cast<SHELL_ENVIRONMENT2*>(candidate);
      g_interfaces.legacy_environment_handle = handles[index];
      return;
    }
  }
}

void CloseHeld(void*& interface, EFI_HANDLE handle, const EFI_GUID& guid, EFI_HANDLE agent) {
  if (interface == nullptr) return;
  EFI_GUID copy = guid;
  if (!EFI_ERROR(TheBootServices()->CloseProtocol(handle, &copy, agent, nullptr))) {
    interface = nullptr;
  }
}

template <typename T>
void CloseHeld(T*& interface, EFI_HANDLE handle, const EFI_GUID& guid, EFI_HANDLE agent) {
  void* untyped = interface;
  CloseHeld(untyped, handle, guid, agent);
  interface = static_cast<T*>(untyped);
}

}  // namespace

ShellInterfaces& TheShellInterfaces() { return g_interfaces; }

Result<> InitShellInterfaces() {
  ReleaseShellInterfaces(TheImageHandle());
  return LocateShellInterfaces(TheImageHandle());
}

Result<> LocateShellInterfaces(EFI_HANDLE image_handle) {
  if (g_interfaces.shell == nullptr) {
    g_interfaces.shell = static_cast<EFI_SHELL_PROTOCOL*>(
        OpenOnImage(image_handle, EFI_SHELL_PROTOCOL_GUID, image_handle));
    if (g_interfaces.shell == nullptr) {
      g_interfaces.shell = FindProtocol<EFI_SHELL_PROTOCOL>(EFI_SHELL_PROTOCOL_GUID);
    }
  }
  if (g_interfaces.parameters == nullptr) {
    g_interfaces.parameters = static_cast<EFI_SHELL_PARAMETERS_PROTOCOL*>(
        OpenOnImage(image_handle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID, image_handle));
  }
  if (g_interfaces.shell == nullptr) {
    if (g_interfaces.legacy_environment == nullptr) FindLegacyEnvironment(image_handle);
    if (g_interfaces.legacy_interface == nullptr) {
      g_interfaces.legacy_interface = static_cast<SHELL_INTERFACE*>(
          OpenOnImage(image_handle, SHELL_INTERFACE_PROTOCOL_GUID, image_handle));
    }
    if (g_interfaces.legacy_environment == nullptr || g_interfaces.legacy_interface == nullptr) {
      return Failure(EFI_NOT_FOUND);
    }
  }
  g_interfaces.files = g_interfaces.shell != nullptr ? kShellFileOperations : kDirectFileOperations;
  return {};
}

void ReleaseShellInterfaces(EFI_HANDLE image_handle) {
  if (TheBootServices() == nullptr) return;
  EFI_HANDLE environment_handle = g_interfaces.legacy_environment_handle != nullptr
                                      ? g_interfaces.legacy_environment_handle
                                      : image_handle;
  CloseHeld(g_interfaces.legacy_environment, environment_handle, SHELL_ENVIRONMENT2_PROTOCOL_GUID,
            image_handle);
  if (g_interfaces.legacy_environment == nullptr) g_interfaces.legacy_environment_handle = nullptr;
  CloseHeld(g_interfaces.legacy_interface, image_handle, SHELL_INTERFACE_PROTOCOL_GUID,
            image_handle);
  CloseHeld(g_interfaces.shell, image_handle, EFI_SHELL_PROTOCOL_GUID, image_handle);
  CloseHeld(g_interfaces.parameters, image_handle, EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
            image_handle);
}

const CHAR16* LookupEnvironmentVariable(const CHAR16* name) {
  if (g_interfaces.shell != nullptr) return g_interfaces.shell->GetEnv(name);
  if (g_interfaces.legacy_environment != nullptr) {
    return g_interfaces.legacy_environment->GetEnv(name);
  }
  return nullptr;
}

const CHAR16* LookupCurrentDirectory(const CHAR16* mapping) {
  if (g_interfaces.shell != nullptr) return g_interfaces.shell->GetCurDir(mapping);
  if (g_interfaces.legacy_environment != nullptr) {
    return g_interfaces.legacy_environment->CurDir(mapping);
  }
  return nullptr;
}

bool ExecutionBreakPending() {
  if (g_interfaces.shell != nullptr) {
    EFI_EVENT event = g_interfaces.shell->ExecutionBreak;
    if (event == nullptr || TheBootServices()->CheckEvent(event) != EFI_SUCCESS) return false;
    // CheckEvent cleared the signal; it is set again so that the break stays pending.
    TheBootServices()->SignalEvent(event);
    return true;
  }
  if (g_interfaces.legacy_environment != nullptr) {
    return g_interfaces.legacy_environment->GetExecutionBreak() != FALSE;
  }
  return false;
}

Result<> WriteToStdOut(WideView text) {
  if (text.empty()) return {};
  UINTN size = text.size() * sizeof(CHAR16);
  // WriteFile only reads the buffer; its C signature lacks the const.
  void* data = const_cast<CHAR16*>(text.data());
  if (g_interfaces.parameters != nullptr && g_interfaces.shell != nullptr) {
    return FromStatus(g_interfaces.shell->WriteFile(g_interfaces.parameters->StdOut, &size, data));
  }
  if (g_interfaces.legacy_interface != nullptr) {
    // An older shell that redirected nothing takes the size in characters.
    if (g_interfaces.legacy_interface->RedirArgc == 0) size /= 2;
    return FromStatus(FileWrite(g_interfaces.legacy_interface->StdOut, &size, data));
  }
  return Failure(EFI_UNSUPPORTED);
}

Pooled<EFI_FILE_INFO> MappedGetFileInfo(SHELL_FILE_HANDLE file) {
  if (g_interfaces.files.GetFileInfo == nullptr) return {};
  return Pooled<EFI_FILE_INFO>::Adopt(g_interfaces.files.GetFileInfo(file));
}
Result<> MappedReadFile(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return FromStatus(g_interfaces.files.Read(file, size, buffer));
}
Result<> MappedWriteFile(SHELL_FILE_HANDLE file, UINTN* size, void* buffer) {
  return FromStatus(g_interfaces.files.Write(file, size, buffer));
}
Result<> MappedCloseFile(SHELL_FILE_HANDLE file) {
  return FromStatus(g_interfaces.files.Close(file));
}
Result<> MappedDeleteFile(SHELL_FILE_HANDLE file) {
  return FromStatus(g_interfaces.files.Delete(file));
}
Result<UINT64> MappedGetFileSize(SHELL_FILE_HANDLE file) {
  UINT64 size = 0;
  TRY_STATUS(g_interfaces.files.GetSize(file, &size));
  return size;
}
Result<UINT64> MappedGetPosition(SHELL_FILE_HANDLE file) {
  UINT64 position = 0;
  TRY_STATUS(g_interfaces.files.GetPosition(file, &position));
  return position;
}
Result<> MappedSetPosition(SHELL_FILE_HANDLE file, UINT64 position) {
  return FromStatus(g_interfaces.files.SetPosition(file, position));
}
