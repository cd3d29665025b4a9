// A command run under the older shell: the support library finds that shell's environment (by
// its identification GUID, on the image or on another handle) and its per-image interface, and
// works through them when there is no shell protocol.
#include <gtest/gtest.h>

#include <string>

#include "base/services.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/shell_library.h"
#include "tests/host/shell_machine/shell_machine.h"

namespace {

std::u16string g_written;

// The older shell as a simulated provider: one variable, a current directory, no break.
CHAR16* EFIAPI LegacyGetEnv(const CHAR16* name) {
  static CHAR16 value[] = u"legacy value";
  return ViewOf(name) == u"answer" ? value : nullptr;
}
CHAR16* EFIAPI LegacyCurDir(const CHAR16*) {
  static CHAR16 directory[] = u"fs0:\\old";
  return directory;
}
BOOLEAN EFIAPI LegacyBreak() { return TRUE; }
EFI_DEVICE_PATH_PROTOCOL* EFIAPI LegacyNameToPath(const CHAR16*) { return nullptr; }
EFI_STATUS EFIAPI LegacyFileMetaArg(const CHAR16*, EFI_LIST_ENTRY*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI LegacyFreeFileList(EFI_LIST_ENTRY*) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI CaptureWrite(EFI_FILE_PROTOCOL*, UINTN* size, void* buffer) {
  g_written.append(static_cast<const char16_t*>(buffer), *size);  // sizes are characters here
  return EFI_SUCCESS;
}

class LegacyShell : public ::testing::Test {
 protected:
  LegacyShell() {
    g_written.clear();
    output_.Write = CaptureWrite;
    interface_.StdOut = &output_;
    interface_.RedirArgc = 0;
  }
  ~LegacyShell() override {
    ReleaseShellInterfaces(image_);
    TheShellInterfaces() = {};
  }

  void Install(EFI_HANDLE& handle, const EFI_GUID& guid, void* interface) {
    EFI_GUID copy = guid;
    ASSERT_EQ(machine_.BootServices()->InstallProtocolInterface(&handle, &copy,
                                                                EFI_NATIVE_INTERFACE, interface),
              EFI_SUCCESS);
  }

  ShellMachine machine_;
  EFI_HANDLE image_ = machine_.SystemTable()->ConsoleInHandle;  // any handle serves as the image
  SHELL_ENVIRONMENT2 environment_{SHELL_ENVIRONMENT2_IDENTIFICATION,
                                  LegacyGetEnv,
                                  LegacyCurDir,
                                  LegacyBreak,
                                  LegacyNameToPath,
                                  LegacyFileMetaArg,
                                  LegacyFreeFileList};
  SHELL_INTERFACE interface_{};
  EFI_FILE_PROTOCOL output_{};
};

TEST_F(LegacyShell, CommandsWorkThroughTheOlderInterfaces) {
  EFI_HANDLE elsewhere = nullptr;
  // An impostor under the same GUID on the image is passed over for the real one elsewhere.
  SHELL_ENVIRONMENT2 impostor = environment_;
  impostor.Identification.Data1 ^= 1;
  Install(image_, SHELL_ENVIRONMENT2_PROTOCOL_GUID, &impostor);
  Install(elsewhere, SHELL_ENVIRONMENT2_PROTOCOL_GUID, &environment_);
  Install(image_, SHELL_INTERFACE_PROTOCOL_GUID, &interface_);

  ASSERT_TRUE(LocateShellInterfaces(image_));
  EXPECT_EQ(TheShellInterfaces().legacy_environment, &environment_);
  EXPECT_EQ(TheShellInterfaces().legacy_environment_handle, elsewhere);
  EXPECT_EQ(ViewOf(LookupEnvironmentVariable(u"answer")), u"legacy value");
  EXPECT_EQ(ViewOf(LookupCurrentDirectory(nullptr)), u"fs0:\\old");
  EXPECT_TRUE(ExecutionBreakPending());
  ASSERT_TRUE(WriteToStdOut(u"hello"));
  EXPECT_EQ(g_written, u"hello");
  // The older shell cannot name this file: opening it by path is a device error.
  auto opened = OpenFileByPath(u"fs0:\\x", EFI_FILE_MODE_READ, 0);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), EFI_DEVICE_ERROR);
}

TEST_F(LegacyShell, WithoutBothOlderInterfacesThereIsNoShell) {
  Install(image_, SHELL_ENVIRONMENT2_PROTOCOL_GUID, &environment_);
  auto located = LocateShellInterfaces(image_);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error(), EFI_NOT_FOUND);
}

}  // namespace
