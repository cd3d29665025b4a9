// The hand-off HOBs, through the HOB list's bounds-checked reader: a damaged list hands over
// nothing, and the service then reads the flash as it stands.
#include "storage/lib/hand_off.h"

#include "base/hob_list.h"
#include "storage/lib/variable_format.h"
#include "storage/lib/variable_service.h"

namespace nv {
namespace {

std::optional<ByteView> GuidHobBytes(ByteView hob_list, const EFI_GUID& name) {
  const auto found = FindGuidHob(hob_list, name);
  if (!found.has_value() || !found->has_value()) return std::nullopt;
  return (*found)->data;
}

// Whether the flash store of `setup` uses the authenticated record layout. The store header
// follows the volume header in the first block; an interrupted write whose target is the
// region's start has its new copy in the spare.
bool FlashStoreIsAuthenticated(const ServiceSetup& setup) {
  ByteView volume = setup.region;
  if (setup.last_write && setup.last_write->target_address == kFlashBase &&
      setup.spare.size() >= setup.region.size()) {
    volume = setup.spare.first(setup.region.size());
  }
  if (volume.size() < sizeof(VolumeHeader)) return false;
  const auto header = LoadFrom<VolumeHeader>(volume);
  if (header.Header.HeaderLength > volume.size()) return false;
  const ByteView store = volume.subspan(header.Header.HeaderLength);
  return store.size() >= sizeof(StoreHeader) &&
         LoadFrom<StoreHeader>(store).Signature == kAuthenticatedStoreGuid;
}

}  // namespace

std::optional<InterruptedWrite> InterruptedWriteFromHobs(ByteView hob_list) {
  const auto data = GuidHobBytes(hob_list, kSafeWriteLastWriteGuid);
  if (!data || data->size() < sizeof(InterruptedWrite)) return std::nullopt;
  return LoadFrom<InterruptedWrite>(*data);
}

ByteView HandOffStoreFromHobs(ByteView hob_list, bool authenticated) {
  if (auto store =
          GuidHobBytes(hob_list, authenticated ? kAuthenticatedStoreGuid : kPlainStoreGuid)) {
    return *store;
  }
  if (authenticated) {
    if (auto store = GuidHobBytes(hob_list, kPlainStoreGuid)) return *store;
  }
  return {};
}

void TakeHandOff(ByteView hob_list, bool journal_recovered, ServiceSetup& setup) {
  setup.last_write = journal_recovered ? std::nullopt : InterruptedWriteFromHobs(hob_list);
  setup.hob_store = HandOffStoreFromHobs(hob_list, FlashStoreIsAuthenticated(setup));
}

}  // namespace nv
