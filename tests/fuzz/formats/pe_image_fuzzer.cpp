// Any bytes as an image: parse, load into a buffer of its size, and relocate there and in place.
#include <vector>

#include "base/formats/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto image = PeImage::Parse({data, size});
  if (!image) return 0;
  for (size_t index = 0; index < image->SectionCount(); ++index) (void)image->Section(index);
  // Only images that fit a fuzzer's memory are laid out.
  if (image->LoadedSize() > (1u << 24)) return 0;
  std::vector<uint8_t> loaded(image->LoadedSize());
  if (LoadPeImage(*image, loaded)) (void)RelocatePeImage(*image, loaded, 0x12345000);
  std::vector<uint8_t> copy(data, data + size);
  if (const auto in_place = PeImage::Parse(copy); in_place && in_place->LoadedSize() <= size) {
    (void)RelocatePeImage(*in_place, copy, 0x820000 + in_place->TeAdjust());
  }
  return 0;
}
