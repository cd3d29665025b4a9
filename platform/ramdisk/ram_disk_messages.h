// The texts of the RAM disk configuration form.
#pragma once

#include "ui/forms/lib/message_table.h"

namespace ramdisk {

enum class RamDiskString : EFI_STRING_ID {
  kLanguageName = 1,
  kFormSetTitle = 2,
  kFormSetHelp = 3,
  kMainTitle = 4,
  kEmpty = 5,
  kListTitle = 6,
  kSelectForRemove = 7,
  kCreateRaw = 8,
  kCreateRawHelp = 9,
  kCreateFromFile = 10,
  kCreateFromFileHelp = 11,
  kRemoveHelp = 12,
  kRemove = 13,
  kAddRawTitle = 14,
  kSize = 15,
  kSizeHelp = 16,
  kMemoryType = 17,
  kMemoryTypeHelp = 18,
  kBootServiceData = 19,
  kReserved = 20,
  kCreateHelp = 21,
  kCreate = 22,
  kDiscardHelp = 23,
  kDiscard = 24,
};

inline constexpr EFI_STRING_ID Id(RamDiskString id) { return static_cast<EFI_STRING_ID>(id); }

inline constexpr Message<RamDiskString> kRamDiskMessages[] = {
    {RamDiskString::kLanguageName, u"English"},
    {RamDiskString::kFormSetTitle, u"RAM Disk Configuration"},
    {RamDiskString::kFormSetHelp, u"Press <Enter> to add/remove RAM disks."},
    {RamDiskString::kMainTitle, u"RAM Disk HII Main Screen"},
    {RamDiskString::kEmpty, u""},
    {RamDiskString::kListTitle, u"Created RAM disk list:"},
    {RamDiskString::kSelectForRemove, u"Select for remove"},
    {RamDiskString::kCreateRaw, u"Create raw"},
    {RamDiskString::kCreateRawHelp, u"Create a raw RAM disk."},
    {RamDiskString::kCreateFromFile, u"Create from file"},
    {RamDiskString::kCreateFromFileHelp, u"Create a RAM disk from a given file."},
    {RamDiskString::kRemoveHelp, u"Remove selected RAM disk(s)"},
    {RamDiskString::kRemove, u"Remove selected RAM disk(s)."},
    {RamDiskString::kAddRawTitle, u"Add A Raw RAM Disk"},
    {RamDiskString::kSize, u"Size (Hex):"},
    {RamDiskString::kSizeHelp,
     u"The valid RAM disk size should be multiples of the RAM disk block size."},
    {RamDiskString::kMemoryType, u"Disk Memory Type:"},
    {RamDiskString::kMemoryTypeHelp,
     u"Specifies type of memory to use from available memory pool in system to create a disk."},
    {RamDiskString::kBootServiceData, u"Boot Service Data"},
    {RamDiskString::kReserved, u"Reserved"},
    {RamDiskString::kCreateHelp,
     u"Create a new RAM disk with the given starting and ending address."},
    {RamDiskString::kCreate, u"Create & Exit"},
    {RamDiskString::kDiscardHelp, u"Discard and exit."},
    {RamDiskString::kDiscard, u"Discard & Exit"},
};

}  // namespace ramdisk
