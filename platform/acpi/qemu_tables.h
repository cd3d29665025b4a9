// QEMU's own ACPI tables, as its table loader leaves them: every table the root pointer's RSDT or
// XSDT lists and, through the FADT, the DSDT and the FACS. Each is handed to a sink (the ACPI table
// protocol's), which copies it; every address is checked against the blobs the loader placed.
#pragma once

#include "platform/acpi/table_loader.h"

namespace acpi {

class TableSink {
 public:
  virtual Result<UINTN> Install(ByteView table) = 0;

 protected:
  ~TableSink() = default;
};

inline constexpr std::string_view kTableLoaderFile = "etc/table-loader";

// Runs the script and installs the tables it placed; returns how many. EFI_NOT_FOUND when no blob
// holds a root pointer, EFI_PROTOCOL_ERROR when a table lies outside the blobs or its length
// does not fit.
Result<size_t> InstallQemuTables(ByteView script, LoaderHost& host, TableSink& sink);

}  // namespace acpi
