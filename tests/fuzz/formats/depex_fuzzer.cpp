// Any bytes as a dependency expression, for both phases; GUIDs are "installed" by their first byte.
#include "base/formats/depex.h"

namespace {

struct OddGuids final : InstalledGuids {
  bool IsInstalled(const EFI_GUID& guid) const override { return (guid.Data1 & 1) != 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView expression{data, size};
  const OddGuids installed;
  for (DepexPhase phase : {DepexPhase::kPei, DepexPhase::kDxe}) {
    (void)ValidateDepex(expression, phase);
    (void)EvaluateDepex(expression, installed, phase);
  }
  (void)ReadDepexOrdering(expression);
  return 0;
}
