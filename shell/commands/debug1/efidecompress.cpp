// efidecompress input output: a file in the UEFI compression format expanded through the
// platform's EFI_DECOMPRESS_PROTOCOL.
#include "base/services.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/commands/debug1/file_conversion.h"
#include "shell/lib/file_helpers.h"
#include "uefi/decompress.h"
#include "uefi/file.h"

namespace {

constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

SHELL_STATUS DecompressionFailed(EFI_STATUS status) {
  (void)Print(Debug1::kUnableToDecompress, status);
  return status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

SHELL_STATUS RunEfiDecompress(CommandContext& context) {
  ConversionFiles files;
  if (SHELL_STATUS status = FindConversionFiles(context, files); status != SHELL_SUCCESS) {
    return status;
  }
  auto input_handle = OpenFileByPath(files.input.View(), EFI_FILE_MODE_READ, 0);
  if (!input_handle) {
    (void)Print(Debug1::kCannotOpenFile, context.Name, files.input_word);
    return SHELL_NOT_FOUND;
  }
  CommandFile input(*input_handle);
  auto* decompress = FindProtocol<EFI_DECOMPRESS_PROTOCOL>(EFI_DECOMPRESS_PROTOCOL_GUID);
  if (decompress == nullptr) return DecompressionFailed(EFI_NOT_FOUND);

  auto source = ReadWholeFile(input.get());
  EFI_STATUS status = source ? EFI_SUCCESS : source.error();
  UINT32 destination_size = 0;
  UINT32 scratch_size = 0;
  if (source) {
    if (source->size() > UINT32_MAX) {
      status = EFI_INVALID_PARAMETER;
    } else {
      status = decompress->GetInfo(decompress, source->data(), static_cast<UINT32>(source->size()),
                                   &destination_size, &scratch_size);
    }
  }
  if (EFI_ERROR(status) || destination_size == 0) {
    (void)Print(Debug1::kNotCompressed, files.input.View());
    if (!EFI_ERROR(status)) return SHELL_NOT_FOUND;
    return DecompressionFailed(status);
  }
  auto output_handle = OpenFileByPath(files.output_word, kCreate, 0);
  if (!output_handle) {
    (void)Print(Debug1::kUnableToOpenFileWith, files.output_word, output_handle.error());
    return DecompressionFailed(output_handle.error());
  }
  CommandFile output(*output_handle);
  auto destination = Buffer::Zeroed(destination_size);
  auto scratch = Buffer::Zeroed(scratch_size);
  if (!destination || !scratch) return DecompressionFailed(EFI_OUT_OF_RESOURCES);
  status =
      decompress->Decompress(decompress, source->data(), static_cast<UINT32>(source->size()),
                             destination->data(), destination_size, scratch->data(), scratch_size);
  if (EFI_ERROR(status)) return DecompressionFailed(status);
  if (!ReplaceFileContents(output.get(), destination->View())) {
    (void)Print(Debug1::kWriteFileError, context.Name, files.output_word);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kEfiDecompressCommand = {.Name = u"efidecompress",
                                                     .Options = {},
                                                     .AllowNumbers = false,
                                                     .UnknownOption = PrintDebug1Unknown,
                                                     .ParseFailed = Debug1ParseFailed,
                                                     .Run = RunEfiDecompress};
