// Programs for the host machine's LoadImage: a file that holds "ZERA-HOST-IMAGE:" and a name
// stands for the program registered under that name, whose entry point is a function of the test
// itself. The image services of the DXE core load and start it like any other.
//
//   test-driver   the test driver (tests/support/test_driver.h)
//   test-app      an application that returns EFI_SUCCESS
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dxe_core/image_service.h"

class HostImageLoader final : public dxe::ImageLoader {
 public:
  HostImageLoader();
  void Add(const std::string& name, EFI_IMAGE_ENTRY_POINT entry, UINT16 subsystem);
  static std::string FileText(const std::string& name);

  Result<dxe::LoadedPeImage> Load(ByteView file, dxe::MemoryServices& memory) override;

 private:
  struct Program {
    EFI_IMAGE_ENTRY_POINT entry;
    UINT16 subsystem;
  };
  std::map<std::string, Program> programs_;
};
