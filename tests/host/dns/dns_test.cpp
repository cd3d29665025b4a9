// The DNS client: queries, answers a server should never send, and lookups over a simulated
// IPv4 layer with servers that answer, stay silent, fail or are impersonated.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "network/dns/message.h"
#include "network/dns/resolver.h"
#include "network/lib/packet_buffer.h"
#include "tests/host/dxe_core/core_fixture.h"
#include "tests/host/tcp/sim_ip4.h"

namespace {

// The message carries the identifier high byte first, so a query starts with 0x4A, 0x21.
constexpr UINT16 kId = 0x4A21;

template <typename T>
EFI_STATUS StatusOf(const Result<T>& result) {
  // Success and failure fold into one status, so a test can compare either with a single
  // EXPECT_EQ.
  return result ? EFI_SUCCESS : result.error();
}

std::vector<UINT8> Query(const std::string& host, UINT16 id = kId) {
  // The buffer starts at the longest size a query can have and is cut to the size BuildQuery
  // reports. A refused name fails the test and gives an empty vector.
  std::vector<UINT8> bytes(dns::kLongestQuery);
  auto size = dns::BuildQuery(bytes, host, id);
  EXPECT_TRUE(size.has_value()) << host;
  bytes.resize(size.value_or(0));
  return bytes;
}

// An answer to Query(host): the question copied, then `records`.
struct Answer {
  std::vector<UINT8> bytes;
  // `count` is written to the header as given, whatever records follow, so a test can claim more
  // or fewer than it adds. It goes into the low byte alone and must stay below 256. The copied
  // question keeps the identifier and the name's offsets.
  explicit Answer(const std::vector<UINT8>& query, UINT16 flags = 0x8180, UINT16 count = 0)
      : bytes(query) {
    bytes[2] = static_cast<UINT8>(flags >> 8);
    bytes[3] = static_cast<UINT8>(flags);
    bytes[7] = static_cast<UINT8>(count);
  }
  // A record whose owner is a pointer to `owner_at`.
  Answer& Record(UINT16 owner_at, UINT16 type, std::vector<UINT8> data) {
    // The two top bits mark a pointer and the other 14 hold the offset, so `owner_at` may be at
    // most 0x3FFF. Offset 12, where the question's name starts, becomes 0xC0, 0x0C. Class 1, a
    // 60-second lifetime and the data length complete the 12 bytes before the data.
    bytes.insert(bytes.end(),
                 {static_cast<UINT8>(0xC0 | owner_at >> 8), static_cast<UINT8>(owner_at), 0,
                  static_cast<UINT8>(type), 0, 1, 0, 0, 0, 60, static_cast<UINT8>(data.size() >> 8),
                  static_cast<UINT8>(data.size())});
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
  }
};

TEST(DnsMessage, AQueryAsksForTheARecordsWithRecursionAndRefusesNamesThatAreNotHostNames) {
  // Twelve header bytes come first, with the recursion bit in byte 2 and one question in byte 5.
  // The name follows as length-prefixed labels, then type 1 and class 1. The dot at the end of the
  // host adds no empty label.
  EXPECT_EQ(Query("target.example."),
            (std::vector<UINT8>{0x4A, 0x21, 1,   0,   0,   1,   0,   0,   0, 0,   0,
                                0,    6,    't', 'a', 'r', 'g', 'e', 't', 7, 'e', 'x',
                                'a',  'm',  'p', 'l', 'e', 0,   0,   1,   0, 1}));
  std::vector<UINT8> out(dns::kLongestQuery);
  // A label may have 63 characters, so 64 is one too many. The last name needs its length spelled
  // out, or the string would end at the zero byte and become a plain "a".
  for (const std::string& bad : {std::string(), std::string("."), std::string("a..b"),
                                 std::string("a b"), std::string(64, 'x'), std::string(254, 'x'),
                                 std::string("host/../x"), std::string("a\0b", 3)}) {
    EXPECT_EQ(StatusOf(dns::BuildQuery(out, bad, 1)), EFI_INVALID_PARAMETER) << bad;
  }
  // 63 + 63 + 63 + 61 characters and three dots make 253. With a length byte in front and the
  // closing zero this is 255 bytes, the most a DNS name may take.
  std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                        std::string(63, 'c') + "." + std::string(61, 'd');
  EXPECT_TRUE(dns::BuildQuery(out, longest, 1).has_value());
}

TEST(DnsMessage, AnAnswerGivesTheAddressesOfTheNameAndItsAliasesOnly) {
  const std::vector<UINT8> query = Query("disk.example");
  Answer answer(query, 0x8180, 4);
  // disk.example is an alias of store.example (written after the question, at offset 32).
  std::vector<UINT8> alias = {5, 's', 't', 'o', 'r', 'e', 0xC0, 17};
  answer.Record(12, 5, alias);
  // The alias name is the last thing written, so it starts its own length before the end: a
  // 30-byte query and 12 bytes of record front put it at 42. The next record uses that offset as
  // its owner.
  const UINT16 alias_at = static_cast<UINT16>(answer.bytes.size() - alias.size());
  answer.Record(alias_at, 1, {10, 0, 2, 9});
  answer.Record(12, 1, {10, 0, 2, 10});
  answer.Record(17, 1, {6, 6, 6, 6});  // "example": not the host
  // The host is given in another case than in the question, since DNS names compare without regard
  // to case.
  auto addresses = dns::ParseAnswer(answer.bytes, "DISK.example", kId);
  ASSERT_TRUE(addresses.has_value());
  // Addresses come in record order: first the one reached through the alias, then the one on the
  // name itself. The record owned by "example" is dropped.
  ASSERT_EQ(addresses->size(), 2u);
  EXPECT_EQ((*addresses)[0], 0x0A000209u);
  EXPECT_EQ((*addresses)[1], 0x0A00020Au);
}

TEST(DnsMessage, AnswersThatDoNotHoldTogetherAreRefused) {
  const std::vector<UINT8> query = Query("disk.example");
  struct Case {
    const char* what;
    std::vector<UINT8> bytes;
    EFI_STATUS status;
  };
  // Each case starts from a well-formed answer and spoils one thing. In the flags, 0x8000 marks an
  // answer, 0x0200 a truncated one, and the low four bits carry the server's code: 3 for no such
  // name, 2 for a failure.
  auto with = [&](auto change, UINT16 flags = 0x8180, UINT16 count = 1) {
    Answer answer(query, flags, count);
    change(answer);
    return answer.bytes;
  };
  std::vector<Case> cases = {
      {"no such name", with([](Answer&) {}, 0x8183, 0), EFI_NOT_FOUND},
      {"no address", with([](Answer&) {}, 0x8180, 0), EFI_NOT_FOUND},
      {"server failure", with([](Answer&) {}, 0x8182, 0), EFI_DEVICE_ERROR},
      {"truncated", with([](Answer& a) { a.Record(12, 1, {1, 2, 3, 4}); }, 0x8380),
       EFI_PROTOCOL_ERROR},
      {"a query, not an answer", with([](Answer& a) { a.Record(12, 1, {1, 2, 3, 4}); }, 0x0100),
       EFI_PROTOCOL_ERROR},
      {"another identifier", Query("disk.example", kId + 1), EFI_PROTOCOL_ERROR},
      {"another question", Answer(Query("other.example"), 0x8180, 0).bytes, EFI_PROTOCOL_ERROR},
      {"record longer than the message", with([](Answer& a) {
         a.Record(12, 1, {1, 2, 3, 4});
         // The record still states four data bytes, but three are left.
         a.bytes.pop_back();
       }),
       EFI_PROTOCOL_ERROR},
      {"more records than there are",
       with([](Answer& a) { a.Record(12, 1, {1, 2, 3, 4}); }, 0x8180, 2), EFI_PROTOCOL_ERROR},
      {"pointer to itself", with([](Answer& a) {
         // The record is about to be written at this offset, so its owner points at its own first
         // byte. A parser that followed such a pointer freely would never finish.
         const UINT16 at = static_cast<UINT16>(a.bytes.size());
         a.Record(at, 1, {1, 2, 3, 4});
       }),
       EFI_PROTOCOL_ERROR},
      {"pointer forwards", with([](Answer& a) { a.Record(0x3FFF, 1, {1, 2, 3, 4}); }),
       EFI_PROTOCOL_ERROR},
      {"label past the end", with([](Answer& a) { a.bytes.push_back(40); }, 0x8180, 1),
       EFI_PROTOCOL_ERROR},
      {"short header", {0x4A, 0x21, 0x81}, EFI_PROTOCOL_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(dns::ParseAnswer(c.bytes, "disk.example", kId)), c.status) << c.what;
  }
}

class DnsLookup : public CoreTest {
 protected:
  static constexpr UINT32 kStation = 0x0A00020F;
  void SetUp() override {
    // The simulated layer needs boot services, which the base fixture's constructor has already
    // set up by now.
    ip_.emplace(bs_);
    ip_->default_address = kStation;
    static int marker;
    ASSERT_EQ(bs_->InstallProtocolInterface(&image_, const_cast<EFI_GUID*>(&kImage),
                                            EFI_NATIVE_INTERFACE, &marker),
              EFI_SUCCESS);
    // Each Poll lets 100 ms pass.
    ip_->on_poll = [this](SimIp4::Child&) { core_->Events().Tick(1'000'000); };
  }

  // Answers a query sent to `server` with `records` A records of its own making.
  void AnswerFrom(UINT32 server, UINT32 source, std::vector<UINT32> addresses,
                  UINT16 flags = 0x8180, bool spoil_port = false) {
    // This replaces what the server did before. Serve looks the entry up at each query, so a test
    // can change a server's behaviour without calling Serve again.
    servers_[server] = {source, std::move(addresses), flags, spoil_port};
  }

  void Serve() {
    ip_->on_send = [this](SimIp4::Child& child, const EFI_IPv4_ADDRESS& to,
                          const std::vector<UINT8>& datagram) {
      // Counting comes before the lookup, so queries to a server that stays silent are counted
      // too.
      ++queries_[HostOrder(to)];
      auto found = servers_.find(HostOrder(to));
      if (found == servers_.end()) return;
      const Server& server = found->second;
      // The datagram opens with the 8-byte UDP header; the DNS message is what follows.
      std::vector<UINT8> query(datagram.begin() + 8, datagram.end());
      Answer answer(query, server.flags, static_cast<UINT16>(server.addresses.size()));
      for (UINT32 address : server.addresses) {
        answer.Record(12, 1,
                      {static_cast<UINT8>(address >> 24), static_cast<UINT8>(address >> 16),
                       static_cast<UINT8>(address >> 8), static_cast<UINT8>(address)});
      }
      std::vector<UINT8> reply(8);
      // The reply comes from port 53 and goes to the port the query came from. Spoiling adds one
      // to the low byte, so the reply misses that port. The checksum stays zero, which over IPv4
      // means that none was made.
      reply[0] = 0;
      reply[1] = 53;
      reply[2] = datagram[0];
      reply[3] = static_cast<UINT8>(datagram[1] + (server.spoil_port ? 1 : 0));
      const size_t length = 8 + answer.bytes.size();
      reply[4] = static_cast<UINT8>(length >> 8);
      reply[5] = static_cast<UINT8>(length);
      reply.insert(reply.end(), answer.bytes.begin(), answer.bytes.end());
      // The source need not be the server that was asked, and that is how a forged answer is made.
      ip_->Inject(child, server.source, kStation, reply);
    };
  }

  struct Server {
    UINT32 source;
    std::vector<UINT32> addresses;
    UINT16 flags;
    bool spoil_port;
  };
  static constexpr EFI_GUID kImage = {0x9, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 12}};
  EFI_HANDLE image_ = nullptr;
  std::optional<SimIp4> ip_;
  std::map<UINT32, Server> servers_;
  std::map<UINT32, int> queries_;
};

TEST_F(DnsLookup, TheFirstServerThatAnswersGivesTheAddressesAndEverythingIsGivenBack) {
  const UINT32 silent = 0x0A000203, answering = 0x0A000204;
  AnswerFrom(answering, answering, {0x0A000263, 0x0A000264});
  Serve();
  dns::Resolver resolver(bs_, image_, ip_->controller);
  const EFI_IPv4_ADDRESS servers[] = {NetworkOrder(silent), NetworkOrder(answering)};
  // The silent server has no entry and sends nothing. At 100 ms a poll its 500 ms run out, and the
  // lookup moves on to the second server within the same round.
  auto addresses = resolver.Lookup("target.example", servers, {.wait_milliseconds = 500});
  ASSERT_TRUE(addresses.has_value());
  ASSERT_EQ(addresses->size(), 2u);
  EXPECT_EQ((*addresses)[0], 0x0A000263u);
  EXPECT_EQ(queries_[silent], 1);
  EXPECT_EQ(queries_[answering], 1);
  // No IPv4 child may be left over, and the single datagram received must have been handed back to
  // the layer.
  EXPECT_TRUE(ip_->children.empty());
  EXPECT_EQ(ip_->recycled, 1);
}

TEST_F(DnsLookup, ForgedAnswersAreIgnoredAndSilenceEndsInATimeOutAfterEveryRound) {
  const UINT32 server = 0x0A000203;
  // The answer comes from another address, then from the right one to another port.
  AnswerFrom(server, 0x0A000299, {0x06060606});
  Serve();
  dns::Resolver resolver(bs_, image_, ip_->controller);
  const EFI_IPv4_ADDRESS servers[] = {NetworkOrder(server)};
  EXPECT_EQ(
      StatusOf(resolver.Lookup("target.example", servers, {.wait_milliseconds = 300, .rounds = 3})),
      EFI_TIMEOUT);
  // One query went out in each of the three rounds: the answer from the wrong address did not end
  // the wait.
  EXPECT_EQ(queries_[server], 3);
  AnswerFrom(server, server, {0x06060606}, 0x8180, true);
  EXPECT_EQ(
      StatusOf(resolver.Lookup("target.example", servers, {.wait_milliseconds = 300, .rounds = 1})),
      EFI_TIMEOUT);
  // A name that does not exist ends the lookup at once; no servers at all is the caller's fault.
  AnswerFrom(server, server, {}, 0x8183);
  // Code 3 in the flags is a final answer, so no further server or round is tried.
  EXPECT_EQ(StatusOf(resolver.Lookup("target.example", servers)), EFI_NOT_FOUND);
  EXPECT_EQ(StatusOf(resolver.Lookup("target.example", {})), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(ip_->children.empty());
}

}  // namespace
