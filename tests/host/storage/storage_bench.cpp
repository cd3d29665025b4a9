// For make bench, not a test: what a store rebuild programs against the live bytes it keeps
// (at most 3 times plus 8 KB), and how listing scales from n variables to 10 n (at most 12
// times as long), through the service and through the client's runtime cache.
#include <chrono>
#include <cstdio>
#include <string>

#include "storage/lib/variable_client.h"
#include "tests/host/storage/fake_smram.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

using Clock = std::chrono::steady_clock;

class HandlerLine final : public nv::SmmCommunicator {
 public:
  Result<> Communicate(MutableByteView buffer) override {
    const auto header = LoadFrom<nv::CommunicateHeader>(buffer);
    handler->Handle(buffer.data() + sizeof(header), header.MessageLength);
    return {};
  }
  nv::VariableSmiHandler* handler = nullptr;
};

std::u16string Numbered(const char16_t* stem, int index) {
  std::u16string name = stem;
  for (int digits = 0, value = index; digits < 4; ++digits, value /= 10) {
    name += static_cast<char16_t>(u'0' + value % 10);
  }
  return name;
}

void Reclaim() {
  StorageMachine machine;
  if (!machine.Boot()) return;
  for (int index = 0; index < 20; ++index)
    (void)machine.Set(Numbered(u"Live", index), Fill(1000, 1));
  // Rewrites until the store is nearly full of dead copies.
  const auto& store = machine.service->Store();
  for (int round = 0; store.CommonLimit() - store.CommonUsed() > 10000; ++round) {
    (void)machine.Set(u"Churn", Fill(8000, static_cast<uint8_t>(round)));
  }
  (void)machine.Set(u"Churn", {});
  machine.flash.ResetCounts();
  if (!machine.service->Store().Reclaim(nv::StoreKind::kFlash)) return;
  const size_t kept = machine.service->Store().CommonUsed();
  const size_t programmed = machine.flash.programmed();
  std::printf("storage reclaim: %zu bytes programmed for %zu live bytes, %.2f of 3 x live + 8 KB\n",
              programmed, kept,
              static_cast<double>(programmed) / (3.0 * static_cast<double>(kept) + 8192));
}

// Seconds to list every variable `rounds` times, with `count` of them in the store.
double ListingSeconds(int count, bool through_cache, int rounds) {
  StorageMachine machine;
  if (!machine.Boot()) return 0;
  for (int index = 0; index < count; ++index) {
    (void)machine.Set(Numbered(u"Listed", index), Fill(8, static_cast<uint8_t>(index)));
  }
  FakeSmram smram;
  auto handler = *nv::VariableSmiHandler::Create(*machine.service, smram);
  HandlerLine line;
  line.handler = handler.get();
  auto client = *nv::VariableClient::Create(line);
  if (through_cache && !client->EnableCache()) return 0;
  const auto start = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    CHAR16 name[64] = {};
    EFI_GUID guid = {};
    for (UINTN size = sizeof(name); client->GetNextVariableName(size, name, guid);
         size = sizeof(name)) {
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Listing(bool through_cache) {
  constexpr int kSmall = 100;
  const double small = ListingSeconds(kSmall, through_cache, 50);
  const double large = ListingSeconds(10 * kSmall, through_cache, 50);
  std::printf("storage listing %s: %d variables %.4f s, %d variables %.4f s, ratio %.1f of 12\n",
              through_cache ? "from the runtime cache" : "through the SMI handler", kSmall, small,
              10 * kSmall, large, small > 0 ? large / small : 0.0);
}

}  // namespace
}  // namespace storage_test

int main() {
  storage_test::Reclaim();
  storage_test::Listing(false);
  storage_test::Listing(true);
  return 0;
}
