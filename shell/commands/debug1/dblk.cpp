// dblk device [lba] [blocks]: a hex dump of up to 16 blocks of the block device behind a mapping.
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/lib/hex_dump.h"
#include "shell/lib/shell_library.h"
#include "uefi/block_io.h"

namespace {

constexpr UINT64 kMaxBlocks = 16;

// The block I/O instance behind the mapping, opened for this command.
class OpenedBlockIo {
 public:
  OpenedBlockIo(EFI_HANDLE handle, EFI_BLOCK_IO_PROTOCOL* block_io)
      : handle_(handle), block_io_(block_io) {}
  OpenedBlockIo(const OpenedBlockIo&) = delete;
  OpenedBlockIo& operator=(const OpenedBlockIo&) = delete;
  ~OpenedBlockIo() {
    (void)TheBootServices()->CloseProtocol(
        handle_, const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID), TheImageHandle(), nullptr);
  }

  EFI_BLOCK_IO_PROTOCOL& operator*() const { return *block_io_; }

 private:
  EFI_HANDLE handle_;
  EFI_BLOCK_IO_PROTOCOL* block_io_;
};

SHELL_STATUS DumpBlocks(CommandContext& context, EFI_BLOCK_IO_PROTOCOL& block_io, UINT64 lba,
                        UINT64 count) {
  EFI_BLOCK_IO_MEDIA& media = *block_io.Media;
  if (media.IoAlign == 0) media.IoAlign = 1;
  const UINT64 size = count * media.BlockSize;
  Buffer buffer;
  UINT8* start = nullptr;
  if (size == 0) {
    (void)PrintFormat(u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", media.BlockSize,
                      static_cast<UINT32>(count));
  } else {
    auto allocated = Buffer::Zeroed(static_cast<size_t>(media.IoAlign + size));
    if (!allocated) return SHELL_OUT_OF_RESOURCES;
    buffer = std::move(*allocated);
    const UINTN misalignment = reinterpret_cast<UINTN>(buffer.data()) % media.IoAlign;
    start = buffer.data() + (misalignment == 0 ? 0 : media.IoAlign - misalignment);
  }
  const EFI_STATUS status =
      block_io.ReadBlocks(&block_io, media.MediaId, lba, static_cast<UINTN>(size), start);
  if (EFI_ERROR(status) || start == nullptr) {
    (void)Print(Debug1::kReadFileError, context.Name, u"BlockIo");
    return SHELL_DEVICE_ERROR;
  }
  (void)Print(Debug1::kBlockHeading, lba, static_cast<UINT32>(size),
              reinterpret_cast<UINTN>(&block_io));
  (void)PrintHexDump(2, 0, ByteView(start, static_cast<size_t>(size)));
  return SHELL_SUCCESS;
}

SHELL_STATUS RunDblk(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  const size_t words = arguments.CountPositionalValues();
  if (words < 2) {
    (void)Print(Debug1::kTooFewArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (words > 4) {
    (void)Print(Debug1::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  const WideView name = *arguments.GetPositionalValue(1);
  UINT64 lba = 0;
  UINT64 count = 1;
  if (auto word = arguments.GetPositionalValue(2)) {
    auto value = HexWord(*word);
    if (!value) {
      (void)Print(Debug1::kInvalidArgument, context.Name, *word);
      return SHELL_INVALID_PARAMETER;
    }
    lba = *value;
  }
  if (auto word = arguments.GetPositionalValue(3)) {
    auto value = HexWord(*word);
    if (!value || *value == 0) {
      (void)Print(Debug1::kInvalidArgument, context.Name, *word);
      return SHELL_INVALID_PARAMETER;
    }
    count = *value > kMaxBlocks ? kMaxBlocks : *value;
  }

  WideString mapping;
  if (!mapping.Append(name)) return SHELL_OUT_OF_RESOURCES;
  const EFI_DEVICE_PATH_PROTOCOL* path =
      TheShellInterfaces().shell->GetDevicePathFromMap(mapping.c_str());
  if (path == nullptr) {
    (void)Print(Debug1::kInvalidArgument, context.Name, name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES* boot = TheBootServices();
  auto* guid = const_cast<EFI_GUID*>(&EFI_BLOCK_IO_PROTOCOL_GUID);
  auto* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(path);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = boot->LocateDevicePath(guid, &remaining, &handle);
  if (status == EFI_NOT_FOUND) {
    (void)Print(Debug1::kNoProtocolOnMapping, context.Name, name, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(status)) return SHELL_NOT_FOUND;
  void* interface = nullptr;
  status = boot->OpenProtocol(handle, guid, &interface, TheImageHandle(), nullptr,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) return SHELL_NOT_FOUND;
  OpenedBlockIo block_io(handle, static_cast<EFI_BLOCK_IO_PROTOCOL*>(interface));
  return DumpBlocks(context, *block_io, lba, count);
}

}  // namespace

constinit const CommandSpec kDblkCommand = {.Name = u"dblk",
                                            .Options = {},
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintDebug1Unknown,
                                            .ParseFailed = Debug1ParseFailed,
                                            .Run = RunDblk};
