// The variable services' one-caller-at-a-time rule: before boot services end, callers below
// TPL_NOTIFY share the store one at a time; after, the operating system calls one service at a
// time and there is nothing to raise.
#pragma once

#include "uefi/system_table.h"

class Exclusive {
 public:
  // `boot` is null once boot services have ended.
  explicit Exclusive(EFI_BOOT_SERVICES* boot) : boot_(boot) {
    if (boot_ != nullptr) old_ = boot_->RaiseTPL(TPL_NOTIFY);
  }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;
  ~Exclusive() {
    if (boot_ != nullptr) boot_->RestoreTPL(old_);
  }

 private:
  EFI_BOOT_SERVICES* boot_;
  EFI_TPL old_ = TPL_APPLICATION;
};
