// The security phase in C++: it runs in place in flash on the temporary RAM's stack, with the
// processor flat (IA32) or in long mode over the 4 GB identity map (x64).
#include "base/debug/serial_log.h"
#include "base/hardware.h"
#include "platform/sec/boot_volumes.h"
#include "platform/sec/hand_off.h"

namespace {

constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;
constexpr uint8_t kCmosShutdownStatus = 0x0F;
constexpr uint8_t kShutdownS3Resume = 0xFE;

bool IsS3Resume() {
  hw::Out8(kCmosIndex, kCmosShutdownStatus);
  return hw::In8(kCmosData) == kShutdownS3Resume;
}

[[noreturn]] void Stop() {
  for (;;) asm volatile("cli; hlt");
}

}  // namespace

extern "C" [[noreturn]] void SecStart() {
  serial_log::Initialize();
#if defined(__x86_64__)
  serial_log::Write("Zera: security phase (x64)\n");
#else
  serial_log::Write("Zera: security phase (ia32)\n");
#endif
  const auto boot_volume = UnpackVolumes(IsS3Resume());
  if (!boot_volume) Stop();
  EnterPeiFoundation(*boot_volume);
  Stop();
}
