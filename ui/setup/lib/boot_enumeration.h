// The automatically made boot options, kept in step with the bootable devices that exist now:
// one candidate per disk, per file system without a disk, and per load-file device (a network
// adapter), each marked as made here. Marked options whose device is gone or changed are
// deleted, new ones are added at the end of BootOrder, and options that someone else made are
// never touched.
#pragma once

#include <span>

#include "base/load_option/load_option.h"
#include "base/vector.h"
#include "ui/setup/lib/device_description.h"

void RefreshBootOptions(std::span<const DescriptionHandler> handlers = {});

// The candidates as the devices give them, named and numbered apart, with the mark.
Result<Vector<BootLoadOption>> EnumerateBootCandidates(
    std::span<const DescriptionHandler> handlers = {});

// Equal descriptions get a running number from the second on: "X", "X 2", "X 3".
Result<> NumberEqualDescriptions(std::span<BootLoadOption> candidates);
