// The console's two video modes: the one setup draws in (80 x 25 text at the setup resolution)
// and the one the boot found and hands back before an option starts. A switch that changes the
// graphics mode connects the text consoles again, so that they take the new size.
#pragma once

#include "base/result.h"
#include "uefi/graphics_output.h"
#include "uefi/system_table.h"

namespace setup {

struct VideoModeRecord {
  UINT32 BootTextRows = 0;
  UINT32 BootTextColumns = 0;
  UINT32 BootResolutionX = 0;
  UINT32 BootResolutionY = 0;
  UINT32 SetupTextRows = 25;
  UINT32 SetupTextColumns = 80;
  UINT32 SetupResolutionX = 800;
  UINT32 SetupResolutionY = 600;
};

// Told of the resolution a switch set, to keep in the platform's settings.
using VideoResolutionRecorder = void (*)(UINT32 x, UINT32 y);

class VideoModes {
 public:
  // The setup resolution, and where a new resolution is recorded (may be null).
  void Configure(UINT32 setup_x, UINT32 setup_y, VideoResolutionRecorder recorder);
  // The boot values are taken from the console the first time.
  Result<> Switch(bool setup);
  const VideoModeRecord& Record() const { return record_; }

 private:
  void Fill(EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text);
  Result<> SetTextMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text, UINT32 columns, UINT32 rows);

  VideoModeRecord record_;
  bool filled_ = false;
  VideoResolutionRecorder recorder_ = nullptr;
};

// The text size setup draws in, 80 x 25 until the user chooses another console mode; it holds
// for the rest of the run, for every switch back to setup's mode.
struct SetupTextSize {
  UINT32 columns = 80;
  UINT32 rows = 25;
};
SetupTextSize& TheSetupTextSize();

// The recorder SetupFront gives, set by its entry.
void SetVideoResolutionRecorder(VideoResolutionRecorder recorder);
VideoResolutionRecorder TheVideoResolutionRecorder();

}  // namespace setup
