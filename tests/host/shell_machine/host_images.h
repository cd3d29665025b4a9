// Programs for the host machine's LoadImage: a file that holds "ZERA-HOST-IMAGE:" and a name
// stands for the program registered under that name, whose entry point is a function of the test
// itself. The image services of the DXE core load and start it like any other.
//
//   test-driver   the test driver (tests/support/test_driver.h)
//   test-app      an application that returns EFI_SUCCESS
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dxe_core/image_service.h"

class HostImageLoader final : public dxe::ImageLoader {
 public:
  HostImageLoader();
  void Add(const std::string& name, EFI_IMAGE_ENTRY_POINT entry, UINT16 subsystem);
  // A package list that the program carries, as an image's resource section would.
  void AddPackages(const std::string& name, std::vector<uint8_t> package_list);
  // The package list of the program loaded last, once; null when it carries none.
  const std::vector<uint8_t>* TakeLoadedPackages() {
    return std::exchange(loaded_packages_, nullptr);
  }
  static std::string FileText(const std::string& name);

  Result<dxe::LoadedPeImage> Load(ByteView file, dxe::MemoryServices& memory) override;

 private:
  struct Program {
    EFI_IMAGE_ENTRY_POINT entry;
    UINT16 subsystem;
    std::vector<uint8_t> packages;
  };
  std::map<std::string, Program> programs_;
  const std::vector<uint8_t>* loaded_packages_ = nullptr;
};
