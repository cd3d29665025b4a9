#include "ui/setup/front_page/video_mode.h"

#include "base/pool.h"
#include "base/services.h"
#include "uefi/simple_text_input_ex.h"
#include "ui/setup/lib/handles.h"

namespace setup {
namespace {

VideoResolutionRecorder g_recorder = nullptr;

struct ModeSize {
  UINT32 x, y;
};

std::optional<ModeSize> GraphicsModeSize(EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics, UINT32 mode) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (EFI_ERROR(graphics->QueryMode(graphics, mode, &size, &info)) || info == nullptr) {
    return std::nullopt;
  }
  const auto owned = Pooled<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION>::Adopt(info);
  return ModeSize{info->HorizontalResolution, info->VerticalResolution};
}

// Every text console starts again on the new graphics mode.
void ReconnectTextConsoles() {
  for (EFI_HANDLE handle : HandlesWith(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID)) {
    (void)TheBootServices()->DisconnectController(handle, nullptr, nullptr);
  }
  for (EFI_HANDLE handle : EveryHandle()) {
    (void)TheBootServices()->ConnectController(handle, nullptr, nullptr, TRUE);
  }
}

}  // namespace

SetupTextSize& TheSetupTextSize() {
  static SetupTextSize size;
  return size;
}

void SetVideoResolutionRecorder(VideoResolutionRecorder recorder) { g_recorder = recorder; }
VideoResolutionRecorder TheVideoResolutionRecorder() { return g_recorder; }

void VideoModes::Configure(UINT32 setup_x, UINT32 setup_y, VideoResolutionRecorder recorder) {
  record_.SetupResolutionX = setup_x;
  record_.SetupResolutionY = setup_y;
  recorder_ = recorder;
}

void VideoModes::Fill(EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics,
                      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text) {
  if (filled_) return;
  filled_ = true;
  if (text != nullptr && text->Mode != nullptr) {
    UINTN columns = 0, rows = 0;
    if (!EFI_ERROR(text->QueryMode(text, static_cast<UINTN>(text->Mode->Mode), &columns, &rows))) {
      record_.BootTextColumns = static_cast<UINT32>(columns);
      record_.BootTextRows = static_cast<UINT32>(rows);
    }
  }
  if (graphics != nullptr && graphics->Mode != nullptr && graphics->Mode->Info != nullptr) {
    record_.BootResolutionX = graphics->Mode->Info->HorizontalResolution;
    record_.BootResolutionY = graphics->Mode->Info->VerticalResolution;
  }
}

Result<> VideoModes::SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text, UINT32 columns,
                                 UINT32 rows) {
  if (text->Mode == nullptr) return Failure(EFI_UNSUPPORTED);
  UINTN current_columns = 0, current_rows = 0;
  if (!EFI_ERROR(text->QueryMode(text, static_cast<UINTN>(text->Mode->Mode), &current_columns,
                                 &current_rows)) &&
      current_columns == columns && current_rows == rows) {
    return {};
  }
  for (INT32 mode = 0; mode < text->Mode->MaxMode; ++mode) {
    UINTN mode_columns = 0, mode_rows = 0;
    if (EFI_ERROR(text->QueryMode(text, static_cast<UINTN>(mode), &mode_columns, &mode_rows)) ||
        mode_columns != columns || mode_rows != rows) {
      continue;
    }
    TRY_STATUS(text->SetMode(text, static_cast<UINTN>(mode)));
    return {};
  }
  return Failure(EFI_UNSUPPORTED);
}

Result<> VideoModes::Switch(bool setup) {
  EFI_HANDLE console = TheSystemTable()->ConsoleOutHandle;
  auto* graphics =
      ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(console, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  auto* text =
      ProtocolOn<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(console, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID);
  Fill(graphics, text);
  if (graphics == nullptr || text == nullptr || graphics->Mode == nullptr) {
    return Failure(EFI_UNSUPPORTED);
  }
  const UINT32 x = setup ? record_.SetupResolutionX : record_.BootResolutionX;
  const UINT32 y = setup ? record_.SetupResolutionY : record_.BootResolutionY;
  if (setup) {
    record_.SetupTextColumns = TheSetupTextSize().columns;
    record_.SetupTextRows = TheSetupTextSize().rows;
  }
  const UINT32 columns = setup ? record_.SetupTextColumns : record_.BootTextColumns;
  const UINT32 rows = setup ? record_.SetupTextRows : record_.BootTextRows;
  const auto current = GraphicsModeSize(graphics, graphics->Mode->Mode);
  for (UINT32 mode = 0; mode < graphics->Mode->MaxMode; ++mode) {
    const auto size = GraphicsModeSize(graphics, mode);
    if (!size || size->x != x || size->y != y) continue;
    if (current && current->x == x && current->y == y) {
      // The resolution is in force already: only the text mode may differ.
      return SetTextMode(text, columns, rows);
    }
    if (EFI_ERROR(graphics->SetMode(graphics, mode))) continue;
    if (recorder_ != nullptr) recorder_(x, y);
    ReconnectTextConsoles();
    return {};
  }
  return Failure(EFI_UNSUPPORTED);
}

}  // namespace setup
