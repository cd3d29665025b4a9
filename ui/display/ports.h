// What the display engine needs of the firmware around it, as narrow interfaces: the console it
// draws on and reads keys from, and the strings of the forms it shows. The module's entry file
// connects them to the system table and the HII database; tests connect them to a screen model
// and a script of keys.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "uefi/hii.h"
#include "uefi/system_table.h"

class DisplayConsole {
 public:
  enum class Wakeup : UINT8 { kKey, kRefresh, kTick };

  // The text output the engine draws on, read afresh for every frame so that a console swapped
  // into the system table takes over. Null while there is none.
  virtual EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Output() = 0;
  // A key that is ready; EFI_NOT_READY when none is.
  virtual Result<EFI_INPUT_KEY> ReadKey() = 0;
  // Waits until a key is ready, `refresh_event` (may be null) is signalled, or, while ticks run,
  // the next one-second tick comes.
  virtual Wakeup Wait(EFI_EVENT refresh_event) = 0;
  // A one-second tick for a count-down, until StopTicks (which may be called when none runs).
  virtual Result<> StartTicks() = 0;
  virtual void StopTicks() = 0;

 protected:
  ~DisplayConsole() = default;
};

class FormStrings {
 public:
  // The string `id` of a form's package list in the platform's language; EFI_NOT_FOUND when
  // it has none.
  virtual Result<WideString> Get(EFI_HII_HANDLE handle, EFI_STRING_ID id) = 0;
  // Stores `text` under `id` (0: a new id) in every language of the list; the id, or 0.
  virtual EFI_STRING_ID Store(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR16* text) = 0;

 protected:
  ~FormStrings() = default;
};
