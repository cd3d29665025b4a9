// SetupFront, the setup application: its entry shows the front page once and returns. The video
// resolution that setup switches to is kept in this configuration's tokens.
#include ZERA_CONFIG_HEADER

#include "base/entry/module_entry.h"
#include "base/services.h"
#include "pcd/lib/token.h"
#include "ui/setup/front_page/front_page.h"
#include "ui/setup/front_page/video_mode.h"

namespace {

void RecordVideoResolution(UINT32 x, UINT32 y) {
  auto* tokens = FindProtocol<PCD_TOKEN_PROTOCOL>(PCD_TOKEN_PROTOCOL_GUID);
  if (tokens == nullptr) return;
  (void)Set(*tokens, tokens::kVideoResolutionX, x);
  (void)Set(*tokens, tokens::kVideoResolutionY, y);
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  setup::SetVideoResolutionRecorder(RecordVideoResolution);
  (void)setup::RunFrontPage();
  return EFI_SUCCESS;
}
