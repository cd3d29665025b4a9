// eficompress input output: the input file compressed into the UEFI compression format.
#include "base/compress/compress.h"
#include "shell/commands/debug1/debug1.h"
#include "shell/commands/debug1/debug1_messages.h"
#include "shell/commands/debug1/debug1_support.h"
#include "shell/commands/debug1/file_conversion.h"
#include "shell/lib/file_helpers.h"
#include "uefi/file.h"

namespace {

constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

SHELL_STATUS CompressionFailed(EFI_STATUS status) {
  (void)Print(Debug1::kUnableToCompress, status);
  return status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

SHELL_STATUS RunEfiCompress(CommandContext& context) {
  ConversionFiles files;
  if (SHELL_STATUS status = FindConversionFiles(context, files); status != SHELL_SUCCESS) {
    return status;
  }
  // The output is opened even when the input cannot be, so it may be created either way.
  auto input_handle = OpenFileByPath(files.input.View(), EFI_FILE_MODE_READ, 0);
  if (!input_handle) (void)Print(Debug1::kCannotOpenFile, context.Name, files.input_word);
  CommandFile input(input_handle.value_or(nullptr));
  auto output_handle = OpenFileByPath(files.output_word, kCreate, 0);
  if (!output_handle) (void)Print(Debug1::kCannotOpenFile, context.Name, files.output_word);
  CommandFile output(output_handle.value_or(nullptr));
  if (!input || !output) return SHELL_NOT_FOUND;

  auto source = ReadWholeFile(input.get());
  if (!source) return CompressionFailed(source.error());
  auto size = compression::Compress(source->View(), {});
  if (!size) return CompressionFailed(size.error());
  auto compressed = Buffer::Zeroed(*size);
  if (!compressed) return CompressionFailed(compressed.error());
  auto written = compression::Compress(source->View(), compressed->MutableView());
  if (!written) return CompressionFailed(written.error());
  if (!ReplaceFileContents(output.get(), compressed->View())) {
    (void)Print(Debug1::kWriteFileError, context.Name, files.output_word);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kEfiCompressCommand = {.Name = u"eficompress",
                                                   .Options = {},
                                                   .AllowNumbers = false,
                                                   .UnknownOption = PrintDebug1Unknown,
                                                   .ParseFailed = Debug1ParseFailed,
                                                   .Run = RunEfiCompress};
