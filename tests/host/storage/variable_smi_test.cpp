// The variable service's SMI interface: what a request may carry, what gets no answer, and the
// runtime cache that follows every change.
#include "storage/lib/variable_smi.h"

#include <gtest/gtest.h>

#include "tests/host/storage/fake_smram.h"
#include "tests/host/storage/storage_machine.h"

namespace storage_test {
namespace {

// Feeds raw request buffers to the SMI handler and reads back what it wrote. A buffer is a request
// header followed by the function's payload, and Send builds it, calls the handler and copies the
// answer over the caller's payload. kUnanswered is placed in ReturnStatus beforehand, so a request
// that the handler drops can be told from one it refuses. Some tests also change or inspect the
// machine's store directly, to see that requests really reach it and that the runtime cache
// follows writes made outside the handler.
constexpr EFI_STATUS kUnanswered = 0x5A5A;

class VariableSmi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Boot comes first because the handler is created on the machine's service.
    ASSERT_TRUE(machine.Boot().has_value());
    handler = *nv::VariableSmiHandler::Create(*machine.service, smram);
  }

  // Sends function `function` with `payload`; returns the status the handler wrote.
  EFI_STATUS Send(UINTN function, Bytes& payload) {
    // The buffer is cleared and resized for each request, so nothing from the previous answer is
    // left in it.
    buffer.assign(sizeof(nv::VarRequestHeader) + payload.size(), 0);
    const nv::VarRequestHeader header = {function, kUnanswered};
    std::memcpy(buffer.data(), &header, sizeof(header));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!payload.empty())
      std::memcpy(buffer.data() + sizeof(header), payload.data(), payload.size());
    handler->Handle(buffer.data(), buffer.size());
    // The answer has the payload's size, so a caller that expects data back has to leave room for
    // it in the payload.
    if (!payload.empty()) {
      std::memcpy(payload.data(), buffer.data() + sizeof(header), payload.size());
    }
    return LoadFrom<nv::VarRequestHeader>(buffer).ReturnStatus;
  }

  // Lays out the header, the name with its terminator, the data, and then `room` zero bytes.
  // DataSize counts data and room together, so a get passes empty data and uses room as its output
  // buffer.
  static Bytes Access(std::u16string_view name, const Bytes& data, UINT32 attributes,
                      size_t room = 0) {
    const Bytes name_bytes = Name(name);
    nv::VarAccessPayload request = {kVendor, data.size() + room, name_bytes.size(), attributes};
    Bytes payload(sizeof(request));
    std::memcpy(payload.data(), &request, sizeof(request));
    payload.insert(payload.end(), name_bytes.begin(), name_bytes.end());
    payload.insert(payload.end(), data.begin(), data.end());
    payload.resize(payload.size() + room);
    return payload;
  }

  StorageMachine machine;
  FakeSmram smram;
  // Declared after the machine and the SMRAM it is created with, and so destroyed before them.
  Owned<nv::VariableSmiHandler> handler;
  Bytes buffer;
};

TEST_F(VariableSmi, SetsGetsAndListsThroughRequests) {
  Bytes set = Access(u"Smi", {1, 2, 3}, kNvBsRt);
  EXPECT_EQ(Send(nv::kVarSetVariable, set), EFI_SUCCESS);
  // Room for 2 bytes of a 3-byte value: the get fails, but DataSize comes back as the 3 bytes
  // needed.
  Bytes get = Access(u"Smi", {}, 0, 2);
  EXPECT_EQ(Send(nv::kVarGetVariable, get), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(LoadFrom<nv::VarAccessPayload>(get).DataSize, 3u);
  // Built anew, because the failed get has changed DataSize in the old payload.
  get = Access(u"Smi", {}, 0, 8);
  EXPECT_EQ(Send(nv::kVarGetVariable, get), EFI_SUCCESS);
  EXPECT_EQ(LoadFrom<nv::VarAccessPayload>(get).Attributes, kNvBsRt);
  // The name Smi with its terminator takes 8 bytes, and the value starts right behind it.
  EXPECT_EQ(get[sizeof(nv::VarAccessPayload) + 8], 1);

  Bytes next(sizeof(nv::VarNextNamePayload) + 64, 0);
  // An empty name with a zero GUID starts the listing at the first variable; 64 is the size of the
  // name buffer that follows.
  nv::VarNextNamePayload request = {{}, 64};
  std::memcpy(next.data(), &request, sizeof(request));
  EXPECT_EQ(Send(nv::kVarGetNextVariableName, next), EFI_SUCCESS);
  EXPECT_EQ(LoadFrom<nv::VarNextNamePayload>(next).Guid, kVendor);
  EXPECT_EQ(LoadFrom<char16_t>(next, sizeof(nv::VarNextNamePayload)), u'S');

  Bytes query(nv::kVarQueryPayloadMin, 0);
  const UINT32 attributes = kNvBsRt;
  std::memcpy(query.data() + offsetof(nv::VarQueryPayload, Attributes), &attributes, 4);
  EXPECT_EQ(Send(nv::kVarQueryVariableInfo, query), EFI_SUCCESS);
  // The first 8 bytes of the answer hold the maximum storage size.
  EXPECT_EQ(LoadFrom<UINT64>(query), machine.service->Store().CommonLimit());
}

TEST_F(VariableSmi, MalformedRequestsGetNoAnswerOrAreRefused) {
  Bytes empty;
  EXPECT_EQ(Send(nv::kVarExitBootServices, empty), EFI_SUCCESS) << "an 8-byte buffer is enough";
  // Without a payload there is nothing to hold the name and sizes, so the request is dropped, not
  // refused.
  EXPECT_EQ(Send(nv::kVarGetVariable, empty), kUnanswered);
  // The limit is inclusive: one byte more is dropped, and exactly the limit is answered with the
  // limit itself.
  Bytes too_large(nv::PayloadLimit(true) + 1);
  EXPECT_EQ(Send(nv::kVarGetPayloadSize, too_large), kUnanswered);
  Bytes just_right(nv::PayloadLimit(true));
  EXPECT_EQ(Send(nv::kVarGetPayloadSize, just_right), EFI_SUCCESS);
  EXPECT_EQ(LoadFrom<UINTN>(just_right), nv::PayloadLimit(true));

  struct Case {
    const char* what;
    void (*damage)(Bytes&);
  };
  // Each damage is done to a request that is otherwise sound. Abc with its terminator takes 8
  // bytes, so byte 6 of the name starts the terminator, and a NameSize of 0xF0 reaches far past
  // the payload.
  const Case cases[] = {
      {"name not terminated", [](Bytes& p) { p[sizeof(nv::VarAccessPayload) + 6] = 'x'; }},
      {"name size past the payload",
       [](Bytes& p) { p[offsetof(nv::VarAccessPayload, NameSize)] = 0xF0; }},
      {"data size that wraps",
       [](Bytes& p) {
         // This is 2^64 - 3. Added to the 8 name bytes it wraps round to 5, so a check that simply
         // summed the sizes would let it through.
         const UINTN huge = ~UINTN{0} - 2;
         std::memcpy(&p[offsetof(nv::VarAccessPayload, DataSize)], &huge, sizeof(huge));
       }},
      {"name size below one character",
       [](Bytes& p) { p[offsetof(nv::VarAccessPayload, NameSize)] = 1; }},
  };
  for (const Case& c : cases) {
    Bytes request = Access(u"Abc", {1}, kNvBsRt);
    c.damage(request);
    EXPECT_EQ(Send(nv::kVarSetVariable, request), EFI_ACCESS_DENIED) << c.what;
  }
  // None of the refused requests may have stored anything before it was refused.
  EXPECT_TRUE(machine.List().empty());

  // A buffer that reaches into SMRAM is not touched.
  FakeSmram covering(buffer.data(), buffer.size());
  auto guarded = *nv::VariableSmiHandler::Create(*machine.service, covering);
  Bytes request = Access(u"Abc", {1}, kNvBsRt);
  // This request is as long as the last one sent above, so the assignment reuses the same memory
  // and the buffer still lies in the range that `covering` was given.
  buffer.assign(sizeof(nv::VarRequestHeader) + request.size(), 0);
  const Bytes before = buffer;
  guarded->Handle(buffer.data(), buffer.size());
  EXPECT_EQ(buffer, before);
}

TEST_F(VariableSmi, TheRuntimeCacheFollowsEveryChange) {
  const auto& store = machine.service->Store();
  auto flash_cache = std::make_unique<uint8_t[]>(store.StoreBytesOf(nv::StoreKind::kFlash).size());
  auto volatile_cache = std::make_unique<uint8_t[]>(nv::kVolatileStoreSize);
  auto small_cache = std::make_unique<uint8_t[]>(0x1000);
  // The handler is given the addresses of these flags: busy is set by the test in the role of a
  // reader, and stale is raised by the service.
  UINT8 busy = 0, stale = 0, moved = 0;
  // The Size field in a cache's own header tells the handler how much room the cache has, so it
  // must be filled in before the context is sent.
  const auto set_size = [](uint8_t* cache, UINT32 size) {
    std::memcpy(cache + offsetof(nv::StoreHeader, Size), &size, sizeof(size));
  };
  set_size(flash_cache.get(), store.StoreBytesOf(nv::StoreKind::kFlash).size());
  set_size(volatile_cache.get(), nv::kVolatileStoreSize);
  set_size(small_cache.get(), 0x1000);
  // Only the volatile cache varies between the calls. The fourth address stays 0, which is
  // accepted as a cache that is not there.
  const auto context = [&](uint8_t* volatile_store) {
    nv::VarCacheContextPayload payload = {reinterpret_cast<UINTN>(&busy),
                                          reinterpret_cast<UINTN>(&stale),
                                          reinterpret_cast<UINTN>(&moved),
                                          0,
                                          reinterpret_cast<UINTN>(flash_cache.get()),
                                          reinterpret_cast<UINTN>(volatile_store)};
    Bytes bytes(sizeof(payload));
    std::memcpy(bytes.data(), &payload, sizeof(payload));
    return bytes;
  };
  // A cache smaller than its store would be written past its end.
  Bytes small = context(small_cache.get());
  EXPECT_EQ(Send(nv::kVarSetCacheContext, small), EFI_ACCESS_DENIED);
  {
    // Only the first 16 bytes of the cache lie in this SMRAM, and that overlap is enough for a
    // refusal.
    FakeSmram cache_in_smram(volatile_cache.get(), 16);
    auto guarded = *nv::VariableSmiHandler::Create(*machine.service, cache_in_smram);
    Bytes request = context(volatile_cache.get());
    // Send always uses the fixture's handler, so the request for the guarded one is put together
    // by hand.
    buffer.assign(sizeof(nv::VarRequestHeader) + request.size(), 0);
    const nv::VarRequestHeader header = {nv::kVarSetCacheContext, kUnanswered};
    std::memcpy(buffer.data(), &header, sizeof(header));
    std::memcpy(buffer.data() + sizeof(header), request.data(), request.size());
    guarded->Handle(buffer.data(), buffer.size());
    EXPECT_EQ(LoadFrom<nv::VarRequestHeader>(buffer).ReturnStatus, EFI_ACCESS_DENIED);
  }
  Bytes good = context(volatile_cache.get());
  ASSERT_EQ(Send(nv::kVarSetCacheContext, good), EFI_SUCCESS);
  // A newly accepted cache is marked stale, since nothing has been copied into it until the sync
  // below.
  EXPECT_EQ(stale, 1);
  Bytes sync;
  ASSERT_EQ(Send(nv::kVarSyncCache, sync), EFI_SUCCESS);
  const auto flash_matches = [&] {
    const ByteView bytes = store.StoreBytesOf(nv::StoreKind::kFlash);
    return std::memcmp(flash_cache.get(), bytes.data(), bytes.size()) == 0;
  };
  EXPECT_TRUE(flash_matches());

  // Written through the machine and not through a request: the cache hangs on the service, so it
  // follows such writes too.
  ASSERT_TRUE(machine.Set(u"Cached", {7}).has_value());
  EXPECT_TRUE(flash_matches()) << "copied at once while nobody reads the cache";
  // While a reader is busy the copy must wait, or the reader could see a half-changed store. The
  // write itself still succeeds, and stale records that the cache is behind.
  busy = 1;
  ASSERT_TRUE(machine.Set(u"Cached", {8}).has_value());
  EXPECT_FALSE(flash_matches());
  EXPECT_EQ(stale, 1);
  ASSERT_EQ(Send(nv::kVarSyncCache, sync), EFI_SUCCESS) << "synchronising ignores the reader";
  EXPECT_TRUE(flash_matches());
  busy = 0;

  machine.service->EndOfDxe();
  // The same context was accepted earlier, so only the end of DXE can explain the refusal.
  Bytes late = context(volatile_cache.get());
  EXPECT_EQ(Send(nv::kVarSetCacheContext, late), EFI_ACCESS_DENIED);
}

}  // namespace
}  // namespace storage_test
