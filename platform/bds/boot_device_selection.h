// Boot-device selection: what the firmware does once every driver has been dispatched. It
// writes the boot manager's variables, connects the platform and its consoles, runs the driver
// options, keeps the boot options in step with the devices, and boots: BootNext once, then the
// options of BootOrder, then setup when none of them started, and again after setup returns.
#pragma once

#include "ui/setup/lib/boot_option.h"

// The languages the firmware's texts come in, RFC 4646 and ISO 639-2, in the same order.
inline constexpr char kPlatformLanguageCodes[] = "en-US;fr-FR";
inline constexpr char kLanguageCodes[] = "engfra";
inline constexpr char kDefaultPlatformLanguage[] = "en-US";
// With no stored time-out the boot does not wait for a key.
inline constexpr UINT16 kDefaultTimeout = 0;
// A stored time-out of this value waits for a key without end.
inline constexpr UINT16 kWaitForever = 0xFFFF;

class BootDeviceSelection {
 public:
  explicit BootDeviceSelection(const BootSettings& settings) : settings_(settings) {}

  // Does all of the below in order and never returns.
  [[noreturn]] void Run();

  // The steps of Run, each of its own.
  void WriteBootManagerVariables();
  void PrepareForThirdPartyCode();
  void ConnectConsoles();
  void RunDriverOptions();
  void ConnectAndEnumerate();
  void AddBuiltInOptions();
  // True when the user or the operating system asked for setup.
  bool SetupRequested();
  void BootNextOption();
  // One round: the options of BootOrder (unless setup comes first), then setup. True when setup
  // was started.
  bool BootRound(bool setup_first);

 private:
  bool BootFromOrder();
  bool OpenSetup();
  bool WaitForSetupKey();

  BootSettings settings_;
};
