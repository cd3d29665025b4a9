// The hex editor's sources.
#include "shell/commands/debug1/hexedit/hex_source.h"

#include <cstring>

#include "base/device_path/device_path.h"
#include "base/print/print_argument.h"
#include "base/services.h"
#include "shell/commands/debug1/editor/file_replace.h"
#include "shell/lib/file_helpers.h"
#include "shell/lib/output.h"
#include "shell/lib/shell_library.h"
#include "uefi/block_io.h"

namespace {

// Moves the edited bytes between a HexBuffer and a file, a disk block range or a memory range.
// Each reader fills a separate block of bytes and hands it over with TakeBytes near its end, so an
// error return before that leaves the buffer's old bytes in place. ReadSource picks the reader
// from the request, while SaveBufferImage picks the writer from the buffer's own Kind. A writer
// clears Modified only after its write has succeeded. Failures come back as a status, often with a
// status text set through Report.
template <Printable... Args>
void Report(HexBuffer& buffer, const CHAR16* format, const Args&... args) {
  // If the text cannot be formatted an empty one is set, and the outcome is dropped, so a report
  // never changes the status its caller returns.
  auto text = FormatText(format, PackPrintArguments(args...).View());
  (void)buffer.Status().SetStatusText(text ? text->View() : WideView());
}

// For a name that does not exist yet, both members keep their defaults: no bytes, and not
// read-only.
struct FileBytes {
  Buffer bytes;
  bool read_only = false;
};

// Once a handle is open, each way out closes it, and content is returned only when the whole file
// was read.
Result<FileBytes> ReadWholeFile(WideView name) {
  FileBytes content;
  auto opened = OpenFileByPath(name, EFI_FILE_MODE_READ, 0);
  if (!opened) {
    if (opened.error() != EFI_NOT_FOUND) return Failure(EFI_LOAD_ERROR);
    // A new file: made and deleted again to see that it can be.
    SHELL_FILE_HANDLE created = TRY(CreateFileByName(name, 0));
    const EFI_STATUS deleted = TheShellInterfaces().files.Delete(created);
    // This status is a warning, not an error, so it needs its own test: a check for errors alone
    // would let a file that could not be deleted pass.
    if (deleted == EFI_WARN_DELETE_FAILURE) return Failure(EFI_ACCESS_DENIED);
    TRY_STATUS(deleted);
    return content;
  }
  SHELL_FILE_HANDLE file = *opened;
  if (file == nullptr) return Failure(EFI_LOAD_ERROR);
  Pooled<EFI_FILE_INFO> info = MappedGetFileInfo(file);
  if (info && (info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    (void)MappedCloseFile(file);
    return Failure(EFI_INVALID_PARAMETER);
  }
  // Without file information the file counts as writable, just as it passed the directory test
  // above.
  content.read_only = info && (info->Attribute & EFI_FILE_READ_ONLY) != 0;
  auto size = MappedGetFileSize(file);
  // The size is a 64-bit number; the test keeps the cast below from cutting it where size_t is
  // narrower.
  if (!size || *size > SIZE_MAX) {
    (void)MappedCloseFile(file);
    return Failure(EFI_LOAD_ERROR);
  }
  auto bytes = Buffer::Zeroed(static_cast<size_t>(*size));
  if (!bytes) {
    (void)MappedCloseFile(file);
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  UINTN read = bytes->size();
  // An empty file is not read at all: `read` stays 0, the status is a success, and the comparison
  // below holds.
  const Result<> status = read > 0 ? MappedReadFile(file, &read, bytes->data()) : Result<>();
  (void)MappedCloseFile(file);
  // A short read is a failure too, otherwise the zeros left at the end would pass for file
  // content.
  if (!status || read != bytes->size()) return Failure(EFI_LOAD_ERROR);
  content.bytes = std::move(*bytes);
  return content;
}

// A reload or a save under the current name passes a view of `stored` itself. That case returns at
// once, with no allocation that could fail.
Result<> StoreName(WideString& stored, WideView name) {
  if (stored.View().data() == name.data() && stored.size() == name.size()) return {};
  stored = TRY(WideString::From(name));
  return {};
}

// The block I/O protocol under a mapping name.
struct FoundDisk {
  EFI_BLOCK_IO_PROTOCOL* block_io = nullptr;
  // Stays EFI_SUCCESS when no path was found, so callers must test has_path before they use this
  // status.
  EFI_STATUS status = EFI_SUCCESS;
  bool has_path = false;
};

// Goes from mapping name to device path, to handle, to protocol. A failure before the path is
// found leaves has_path false; a later one is in `status`, with block_io null.
FoundDisk FindDisk(WideView device_name) {
  FoundDisk found;
  EFI_SHELL_PROTOCOL* shell = TheShellInterfaces().shell;
  // The shell call takes a null-terminated string, which a view does not promise.
  auto name = WideString::From(device_name);
  if (shell == nullptr || !name) return found;
  const EFI_DEVICE_PATH_PROTOCOL* path = shell->GetDevicePathFromMap(name->c_str());
  if (path == nullptr) return found;
  found.has_path = true;
  const size_t size = BoundedDevicePathSize(path);
  // The search below works on a private copy, because the shell returns its path as const and
  // LocateDevicePath takes a pointer to a non-const one.
  auto copy = Buffer::CopyOf(ByteView(reinterpret_cast<const uint8_t*>(path), size));
  if (size == 0 || !copy) {
    found.status = EFI_OUT_OF_RESOURCES;
    return found;
  }
  auto* remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(copy->data());
  EFI_GUID guid = EFI_BLOCK_IO_PROTOCOL_GUID;
  EFI_HANDLE handle = nullptr;
  found.status = TheBootServices()->LocateDevicePath(&guid, &remaining, &handle);
  if (EFI_ERROR(found.status)) return found;
  void* interface = nullptr;
  // An open with GET_PROTOCOL needs no matching close, so the interface pointer is all that has to
  // be kept.
  found.status = TheBootServices()->OpenProtocol(handle, &guid, &interface, TheImageHandle(),
                                                 nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(found.status)) found.block_io = static_cast<EFI_BLOCK_IO_PROTOCOL*>(interface);
  return found;
}

// The product is tested by division before it is formed: 8 blocks of 512 bytes give 4096, while a
// count above SIZE_MAX / 512 fails. A block size of 0 skips the division and gives 0.
Result<size_t> RangeBytes(UINT64 block_size, UINT64 block_count) {
  if (block_size != 0 && block_count > SIZE_MAX / block_size) {
    return Failure(EFI_OUT_OF_RESOURCES);
  }
  return static_cast<size_t>(block_size * block_count);
}

EFI_STATUS SaveFile(HexBuffer& buffer, WideView name, const TextCollation& collation) {
  FileOrigin& file = buffer.File;
  // Saving under the same name does nothing when there are no edits. If the file is no longer
  // there, or was never written, the test fails and the code below writes it even without edits.
  if (!file.FileName.empty() && !name.empty() && name == file.FileName.View() && IsFilePath(name)) {
    if (!buffer.Modified) return EFI_SUCCESS;
    // Nothing is written, and the caller must not take the edits for saved.
    if (file.ReadOnly) {
      Report(buffer, u"Read Only File Can Not Be Saved");
      return EFI_ACCESS_DENIED;
    }
  }
  if (IsDirectoryPath(name)) {
    Report(buffer, u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  // Tells the replacement whether there is an old file; the probing handle is closed before the
  // replacement begins.
  bool exists = false;
  if (auto opened = OpenFileByPath(name, EFI_FILE_MODE_READ, 0); opened && *opened != nullptr) {
    (void)MappedCloseFile(*opened);
    exists = true;
  }
  auto draft = FileReplacement::Begin(name, 0, exists);
  if (!draft) {
    Report(buffer, u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  if (!draft->Write(buffer.Bytes())) return EFI_LOAD_ERROR;
  if (!draft->Commit()) {
    Report(buffer, u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  // Reached only after the commit, so the failures above leave the edits marked as unsaved. From
  // here the file is written, even if storing the new name fails.
  buffer.Modified = false;
  Report(buffer, u"%d Lines Written", buffer.LineCount());
  // A name that differs only in case keeps the old spelling; any other name becomes the buffer's
  // file from now on.
  if (!collation.SameNoCase(name, file.FileName) && !StoreName(file.FileName, name)) {
    return EFI_OUT_OF_RESOURCES;
  }
  file.ReadOnly = false;
  return EFI_SUCCESS;
}

// The block size is the one stored when the disk was read, while the protocol is looked up again
// by name for each save.
EFI_STATUS SaveDisk(HexBuffer& buffer, const SourceRequest& request) {
  if (!buffer.Modified) return EFI_SUCCESS;
  const FoundDisk disk = FindDisk(request.device_name);
  if (!disk.has_path) return EFI_INVALID_PARAMETER;
  if (disk.block_io == nullptr) return disk.status;
  auto size = RangeBytes(buffer.Disk.BlockSize, request.block_count);
  if (!size) return size.error();
  // With 2 blocks of 512 bytes the range is 1024 bytes, so a buffer cut down to 1000 is written
  // with 24 zeros after it.
  auto bytes = buffer.BytesForRange(*size);
  if (!bytes) return bytes.error();
  const EFI_STATUS written =
      disk.block_io->WriteBlocks(disk.block_io, disk.block_io->Media->MediaId, request.first_block,
                                 bytes->size(), bytes->data());
  if (EFI_ERROR(written)) return EFI_LOAD_ERROR;
  buffer.Modified = false;
  return EFI_SUCCESS;
}

EFI_STATUS SaveMemory(HexBuffer& buffer, const SourceRequest& request) {
  if (!buffer.Modified) return EFI_SUCCESS;
  auto bytes = buffer.BytesForRange(request.size);
  if (!bytes) return bytes.error();
  EFI_CPU_IO2_PROTOCOL* cpu_io = buffer.Memory.CpuIo;
  // With the Uint8 width the count is a number of bytes, so the size can be passed as it is.
  if (cpu_io == nullptr || EFI_ERROR(cpu_io->Mem.Write(cpu_io, EfiCpuIoWidthUint8, request.address,
                                                       bytes->size(), bytes->data()))) {
    return EFI_LOAD_ERROR;
  }
  buffer.Modified = false;
  return EFI_SUCCESS;
}

}  // namespace

// Kind is set only on success here, unlike in the disk and memory readers. `recover` is just
// passed on to TakeBytes.
EFI_STATUS ReadFileSource(HexBuffer& buffer, WideView name, bool recover) {
  auto content =
      name.empty() ? Result<FileBytes>(Failure(EFI_INVALID_PARAMETER)) : ReadWholeFile(name);
  if (!content) {
    Report(buffer, u"Read error on file %s: %r", name, content.error());
    return content.error();
  }
  buffer.File.Size = content->bytes.size();
  if (!StoreName(buffer.File.FileName, name)) {
    Report(buffer, u"Error parsing file.");
    return EFI_OUT_OF_RESOURCES;
  }
  buffer.File.ReadOnly = content->read_only;
  buffer.TakeBytes(std::move(content->bytes), recover);
  buffer.Kind = SourceKind::kFile;
  return EFI_SUCCESS;
}

EFI_STATUS ReadDiskSource(HexBuffer& buffer, WideView device, UINT64 first_block,
                          UINT64 block_count, bool recover) {
  // Set before anything can fail, so after an error the kind no longer fits the bytes, and a
  // caller that goes on must read the earlier source again.
  buffer.Kind = SourceKind::kDisk;
  const FoundDisk disk = FindDisk(device);
  if (!disk.has_path) {
    Report(buffer, u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  if (disk.block_io == nullptr) {
    Report(buffer, u"Read Disk Failed");
    return disk.status;
  }
  const EFI_BLOCK_IO_MEDIA& media = *disk.block_io->Media;
  // The last block is inclusive: with LastBlock 99, first 96 and count 4 give 99 and pass, count 5
  // gives 100 and fails. A sum that wraps ends up below first_block, and a count of 0 is refused
  // before `last` matters.
  const UINT64 last = first_block + block_count - 1;
  if (block_count == 0 || last < first_block || media.LastBlock < first_block ||
      media.LastBlock < last) {
    Report(buffer, u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  auto size = RangeBytes(media.BlockSize, block_count);
  auto bytes = size ? Buffer::Zeroed(*size) : Result<Buffer>(Failure(size.error()));
  if (!bytes) {
    Report(buffer, u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(disk.block_io->ReadBlocks(disk.block_io, media.MediaId, first_block, bytes->size(),
                                          bytes->data()))) {
    Report(buffer, u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  if (!StoreName(buffer.Disk.DeviceName, device)) {
    Report(buffer, u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  // The numbers change only after the last step that returns an error, so they keep describing the
  // old range when a read fails.
  buffer.Disk.FirstBlock = first_block;
  buffer.Disk.BlockCount = block_count;
  buffer.Disk.BlockSize = media.BlockSize;
  buffer.TakeBytes(std::move(*bytes), recover);
  return EFI_SUCCESS;
}

EFI_STATUS ReadMemorySource(HexBuffer& buffer, UINT64 address, UINT64 size, bool recover) {
  buffer.Kind = SourceKind::kMemory;
  auto bytes = size <= SIZE_MAX ? Buffer::Zeroed(static_cast<size_t>(size))
                                : Result<Buffer>(Failure(EFI_OUT_OF_RESOURCES));
  if (!bytes) {
    Report(buffer, u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_CPU_IO2_PROTOCOL* cpu_io = buffer.Memory.CpuIo;
  // A null protocol takes the same path as a failed read. The address and size are stored only
  // after the read has worked.
  if (cpu_io == nullptr || EFI_ERROR(cpu_io->Mem.Read(cpu_io, EfiCpuIoWidthUint8, address,
                                                      bytes->size(), bytes->data()))) {
    Report(buffer, u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  buffer.Memory.Address = address;
  buffer.Memory.Size = size;
  buffer.TakeBytes(std::move(*bytes), recover);
  return EFI_SUCCESS;
}

EFI_STATUS ReadSource(HexBuffer& buffer, const SourceRequest& request, bool recover) {
  // Sets the kind for files as well, even when ReadFileSource then fails.
  buffer.Kind = request.kind;
  switch (request.kind) {
    case SourceKind::kFile:
      return ReadFileSource(buffer, request.file_name, recover);
    case SourceKind::kDisk:
      return ReadDiskSource(buffer, request.device_name, request.first_block, request.block_count,
                            recover);
    case SourceKind::kMemory:
      return ReadMemorySource(buffer, request.address, request.size, recover);
    case SourceKind::kNone:
      break;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SaveBufferImage(HexBuffer& buffer, const SourceRequest& request,
                           const TextCollation& collation) {
  // The buffer's kind decides, not request.kind; the request supplies just the name, the range or
  // the address.
  switch (buffer.Kind) {
    case SourceKind::kFile:
      return SaveFile(buffer, request.file_name, collation);
    case SourceKind::kDisk:
      return SaveDisk(buffer, request);
    case SourceKind::kMemory:
      return SaveMemory(buffer, request);
    case SourceKind::kNone:
      break;
  }
  return EFI_NOT_FOUND;
}

// The names are views into the buffer's own strings, so the request must not outlive a change of
// those. Code that opens another source needs copies, as PreviousSource makes them.
SourceRequest CurrentSource(const HexBuffer& buffer) {
  return {.kind = buffer.Kind,
          .file_name = buffer.File.FileName,
          .device_name = buffer.Disk.DeviceName,
          .first_block = buffer.Disk.FirstBlock,
          .block_count = buffer.Disk.BlockCount,
          .address = buffer.Memory.Address,
          .size = buffer.Memory.Size};
}
