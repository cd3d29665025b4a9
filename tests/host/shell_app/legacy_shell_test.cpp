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

// The older shell's expansion: two files, of which the second failed to open; and the
// pattern and the freeing of its own list are recorded.
std::u16string g_pattern;
int g_freed = 0;
int g_closed = 0;
EFI_STATUS EFIAPI CountClose(EFI_FILE_PROTOCOL*) {
  ++g_closed;
  return EFI_SUCCESS;
}
EFI_FILE_PROTOCOL g_file{.Close = CountClose};
struct LegacyFile {
  SHELL_LEGACY_FILE_ARG argument;
  EFI_FILE_INFO info;
};
CHAR16 g_full_a[] = u"fs0:\\a.txt";
CHAR16 g_name_a[] = u"a.txt";
CHAR16 g_full_b[] = u"fs0:\\b.txt";
CHAR16 g_name_b[] = u"b.txt";
LegacyFile g_files[2];
bool g_match = true;

EFI_STATUS EFIAPI ExpandingFileMetaArg(const CHAR16* pattern, EFI_LIST_ENTRY* head) {
  g_pattern = ViewOf(pattern);
  if (!g_match) return EFI_SUCCESS;
  g_files[0] = {{{}, EFI_SUCCESS, &g_file, g_full_a, g_name_a, &g_files[0].info},
                {.Size = sizeof(EFI_FILE_INFO), .FileSize = 7}};
  g_files[1] = {{{}, EFI_NOT_FOUND, nullptr, g_full_b, g_name_b, nullptr}, {}};
  EFI_LIST_ENTRY* last = head;
  for (LegacyFile& file : g_files) {
    file.argument.Link.BackLink = last;
    last->ForwardLink = &file.argument.Link;
    last = &file.argument.Link;
  }
  last->ForwardLink = head;
  head->BackLink = last;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CountingFreeFileList(EFI_LIST_ENTRY*) {
  ++g_freed;
  return EFI_SUCCESS;
}

TEST_F(LegacyShell, PatternsExpandThroughTheOlderShell) {
  g_freed = g_closed = 0;
  g_match = true;
  environment_.FileMetaArg = ExpandingFileMetaArg;
  environment_.FreeFileList = CountingFreeFileList;
  Install(image_, SHELL_ENVIRONMENT2_PROTOCOL_GUID, &environment_);
  Install(image_, SHELL_INTERFACE_PROTOCOL_GUID, &interface_);
  ASSERT_TRUE(LocateShellInterfaces(image_));

  EFI_SHELL_FILE_INFO* list = nullptr;
  ASSERT_TRUE(OpenFilesByPattern(u"\"fs0:\\*.txt\"", EFI_FILE_MODE_READ, list));
  EXPECT_EQ(g_pattern, u"fs0:\\*.txt");
  EXPECT_EQ(g_freed, 1);
  ASSERT_NE(list, nullptr);
  // Only the file that opened, as copies of its own, with the handle moved over.
  auto* entry = reinterpret_cast<EFI_SHELL_FILE_INFO*>(list->Link.ForwardLink);
  ASSERT_EQ(entry->Link.ForwardLink, &list->Link);
  EXPECT_EQ(ViewOf(entry->FullName), u"fs0:\\a.txt");
  EXPECT_NE(entry->FullName, g_full_a);
  EXPECT_EQ(ViewOf(entry->FileName), u"a.txt");
  EXPECT_EQ(entry->Handle, &g_file);
  EXPECT_EQ(g_files[0].argument.Handle, nullptr);
  ASSERT_NE(entry->Info, nullptr);
  EXPECT_EQ(entry->Info->FileSize, 7u);
  ASSERT_TRUE(CloseFileList(list));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(g_closed, 1);

  // Nothing that matches: not found, and no list.
  g_match = false;
  auto none = OpenFilesByPattern(u"fs0:\\*.none", EFI_FILE_MODE_READ, list);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), EFI_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
}

TEST_F(LegacyShell, WithoutBothOlderInterfacesThereIsNoShell) {
  Install(image_, SHELL_ENVIRONMENT2_PROTOCOL_GUID, &environment_);
  auto located = LocateShellInterfaces(image_);
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error(), EFI_NOT_FOUND);
}

}  // namespace
