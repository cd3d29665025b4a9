// The file of drvcfg -o and -i: the package lists the HII database exports, one after another,
// each a list header and packages up to the end package. Every length in it is checked before
// anything is read from it.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "base/vector.h"

struct HiiPackageListInFile {
  ByteView list;         // the whole list, header included
  ByteView device_path;  // the data of its device-path package, empty when it has none
};

// Every list of the file; EFI_VOLUME_CORRUPTED when a list or package is shorter than its
// header or does not fit the file or its list, when a list has no end package, or when a
// device path's nodes do not fit it or it does not end.
Result<Vector<HiiPackageListInFile>> ReadHiiExportFile(ByteView file);
