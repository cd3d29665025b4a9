// The DHCP root path and the server options: each field's rules, the address literal by the
// attempt's IP mode, and an attempt left as it was by any refused text.
#include "network/iscsi/lib/root_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using iscsi::IscsiAttemptRecord;
using iscsi::RootPathSource;

// The view does not own its bytes. A temporary string passed here lives until the end of the full
// expression, which covers a call that uses the view at once.
ByteView Text(const std::string& text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The IP mode decides which address literals a path may carry, so each test picks it before
// applying any text.
IscsiAttemptRecord Attempt(iscsi::IpMode mode) {
  IscsiAttemptRecord attempt = iscsi::DefaultAttempt(1);
  attempt.IpMode = mode;
  return attempt;
}

TEST(RootPath, FieldsOfAnIpv4Path) {
  IscsiAttemptRecord attempt = Attempt(iscsi::IpMode::kIpv4);
  // A value no path here names, so the check below proves that the port was written.
  attempt.TargetPort = 1;
  ASSERT_TRUE(iscsi::ApplyRootPath(Text("iscsi:10.0.2.2:6:3261:4186-9:IQN.2026-12.Org.Zera:disk:a"),
                                   RootPathSource::kDhcp4, attempt));
  // The whole 16-byte field is compared: an IPv4 address takes the first four bytes and the rest
  // must be zero.
  const uint8_t address[16] = {10, 0, 2, 2};
  EXPECT_EQ(std::memcmp(attempt.TargetAddress, address, 16), 0);
  EXPECT_EQ(attempt.NameLookup, 0);
  EXPECT_EQ(attempt.TargetPort, 3261);
  // The LUN text is hex in groups of up to four digits, each stored as two bytes, high byte first.
  // 4186-9 becomes 41 86 00 09, and the missing groups are zero.
  const uint8_t lun[8] = {0x41, 0x86, 0x00, 0x09};
  EXPECT_EQ(std::memcmp(attempt.BootLun, lun, 8), 0);
  // The name keeps its colons and is normalised.
  EXPECT_EQ(iscsi::FieldText(attempt.TargetName), "iqn.2026-12.org.zera:disk:a");

  // Empty fields: TCP, port 3260, LUN 0.
  ASSERT_TRUE(iscsi::ApplyRootPath(Text("iscsi:10.0.2.3::::iqn.2026-12.org.zera:b"),
                                   RootPathSource::kDhcp4, attempt));
  // The same attempt still held port 3261 and a LUN, so empty fields must write their defaults and
  // not keep the old values.
  EXPECT_EQ(attempt.TargetPort, 3260);
  EXPECT_EQ(std::memcmp(attempt.BootLun, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(attempt.TargetAddress[3], 3);
}

TEST(RootPath, HostNamesAndLiteralsBySource) {
  IscsiAttemptRecord attempt = Attempt(iscsi::IpMode::kIpv6);
  ASSERT_TRUE(iscsi::ApplyRootPath(Text("iscsi:[2001:db8::5]::::iqn.2026-12.org.zera:t"),
                                   RootPathSource::kDhcp6, attempt));
  EXPECT_EQ(attempt.TargetAddress[0], 0x20);
  EXPECT_EQ(attempt.TargetAddress[15], 5);
  EXPECT_EQ(attempt.NameLookup, 0);

  // Without brackets a DHCPv6 server is a host name, even one that reads as an address.
  ASSERT_TRUE(iscsi::ApplyRootPath(Text("iscsi:2001::::iqn.2026-12.org.zera:t"),
                                   RootPathSource::kDhcp6, attempt));
  EXPECT_EQ(attempt.NameLookup, 1);
  EXPECT_EQ(iscsi::FieldText(attempt.TargetUrl), "2001");
  // The first path stored 0x20 here. A host name clears the address, so no stale one stays beside
  // it.
  EXPECT_EQ(attempt.TargetAddress[0], 0);

  IscsiAttemptRecord v4 = Attempt(iscsi::IpMode::kAutoconfigure);
  v4.AutoConfigureResolution = 3;
  ASSERT_TRUE(iscsi::ApplyRootPath(Text("iscsi:target.example:::1:iqn.2026-12.org.zera:t"),
                                   RootPathSource::kDhcp4, v4));
  EXPECT_EQ(v4.NameLookup, 1);
  EXPECT_EQ(iscsi::FieldText(v4.TargetUrl), "target.example");
  // The single digit is the group 0x0001, whose low byte is the second one.
  EXPECT_EQ(v4.BootLun[1], 1);
  // The longest host name fits the URL field with its terminator; one more is refused. Only a
  // DHCPv6 URL is long enough for it: a DHCPv4 option ends at 255 bytes.
  const std::string longest(253, 'h');
  ASSERT_TRUE(iscsi::ApplyRootPath(Text("iscsi:" + longest + "::::iqn.2026-12.org.zera:t"),
                                   RootPathSource::kDhcp6, v4));
  EXPECT_EQ(iscsi::FieldText(v4.TargetUrl), longest);
  // With one more character the name is 254 long, and it is refused for either source.
  for (const auto source : {RootPathSource::kDhcp4, RootPathSource::kDhcp6}) {
    EXPECT_EQ(
        iscsi::ApplyRootPath(Text("iscsi:" + longest + "h::::iqn.2026-12.org.zera:t"), source, v4)
            .error(),
        EFI_INVALID_PARAMETER);
  }
}

TEST(RootPath, RefusedTextsLeaveTheAttemptAlone) {
  struct Case {
    const char* text;
    // EFI_NOT_FOUND means the text names no iSCSI path, EFI_INVALID_PARAMETER a field that breaks
    // its rule, and EFI_PROTOCOL_ERROR a target name that is not a valid iqn name.
    EFI_STATUS status;
  };
  const Case cases[] = {
      {"", EFI_NOT_FOUND},
      {"iscsi:", EFI_NOT_FOUND},
      {"nfs:10.0.2.2::::iqn.2026-12.org.zera:t", EFI_NOT_FOUND},
      {"iscsi:::::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},            // no server
      {"iscsi:10.0.2.2:17:::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},  // not TCP
      {"iscsi:10.0.2.2:7:::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},
      {"iscsi:10.0.2.2::70000::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},  // past 16 bits
      {"iscsi:10.0.2.2::32a0::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},
      {"iscsi:10.0.2.2:::12345:iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},  // LUN group
      {"iscsi:10.0.2.2::::", EFI_INVALID_PARAMETER},                             // no target name
      {"iscsi:10.0.2.2", EFI_INVALID_PARAMETER},
      {"iscsi:10.0.2.2::::eui.0123456789abcdef", EFI_PROTOCOL_ERROR},
      {"iscsi:10.0.2.2::::iqn.bad name", EFI_PROTOCOL_ERROR},
      {"iscsi:10.0.2::::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},     // not an address
      {"iscsi:[10.0.2.2::::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},  // unclosed
      {"iscsi:[fe80::1]::::iqn.2026-12.org.zera:t", EFI_INVALID_PARAMETER},  // IPv6 for IPv4
  };
  for (const Case& c : cases) {
    IscsiAttemptRecord attempt = Attempt(iscsi::IpMode::kIpv4);
    // A copy of the whole record, so that a field written before a later one was refused shows up
    // in the comparison.
    const IscsiAttemptRecord before = attempt;
    const auto applied = iscsi::ApplyRootPath(Text(c.text), RootPathSource::kDhcp4, attempt);
    ASSERT_FALSE(applied.has_value()) << c.text;
    EXPECT_EQ(applied.error(), c.status) << c.text;
    EXPECT_EQ(std::memcmp(&attempt, &before, sizeof(attempt)), 0) << c.text;
  }
  // 223 name characters fit; 224 do not.
  IscsiAttemptRecord attempt = Attempt(iscsi::IpMode::kIpv4);
  // Four characters of prefix and 219 more make 223.
  const std::string name = "iqn." + std::string(219, 'n');
  EXPECT_TRUE(
      iscsi::ApplyRootPath(Text("iscsi:10.0.2.2::::" + name), RootPathSource::kDhcp4, attempt));
  EXPECT_EQ(
      iscsi::ApplyRootPath(Text("iscsi:10.0.2.2::::" + name + "n"), RootPathSource::kDhcp4, attempt)
          .error(),
      EFI_INVALID_PARAMETER);
}

// Encodes a DHCPv6 option: code and length as two bytes each, high byte first, then the data. Code
// 23 with 32 bytes of data starts 00 17 00 20.
std::vector<uint8_t> Option(uint16_t code, std::vector<uint8_t> data) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                                static_cast<uint8_t>(data.size() >> 8),
                                static_cast<uint8_t>(data.size())};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Dhcp6Reply, ServersAndBootFileUrl) {
  const std::string url = "iscsi:[2001:db8::7]::::iqn.2026-12.org.zera:six";
  // Room for two 16-byte addresses; their last bytes, 1 and 2, tell the primary server from the
  // secondary.
  std::vector<uint8_t> dns(32, 0);
  dns[0] = 0x20, dns[15] = 1, dns[16] = 0x20, dns[31] = 2;
  // Boot file parameters each carry a two-byte length in front. This one is 16 bytes, the size of
  // an address, and ends up as the DHCP server.
  std::vector<uint8_t> parameters = {0, 16};
  for (uint8_t i = 0; i < 16; ++i) parameters.push_back(0xA0 + i);
  // Option 99 is unknown to the parser and must be stepped over by its length for the URL behind
  // it to be found.
  const auto reply = Join({Option(23, dns), Option(60, parameters), Option(99, {1, 2}),
                           Option(59, std::vector<uint8_t>(url.begin(), url.end()))});
  IscsiAttemptRecord attempt = Attempt(iscsi::IpMode::kIpv6);
  ASSERT_TRUE(iscsi::ApplyDhcp6Reply(reply, attempt));
  EXPECT_EQ(attempt.PrimaryDns[15], 1);
  EXPECT_EQ(attempt.SecondaryDns[15], 2);
  EXPECT_EQ(attempt.DhcpServer[0], 0xA0);
  EXPECT_EQ(attempt.TargetAddress[15], 7);
  EXPECT_EQ(iscsi::FieldText(attempt.TargetName), "iqn.2026-12.org.zera:six");

  // Goes with the faulty options below, so that a refusal cannot be put down to a missing URL.
  const auto good_url = Option(59, std::vector<uint8_t>(url.begin(), url.end()));
  struct Case {
    std::vector<uint8_t> options;
    EFI_STATUS status;
  };
  // A server list must hold whole addresses: neither 0 nor 20 bytes will do. The parameter that
  // claims 40 bytes has one, and the last length claims 9 bytes where one follows.
  const Case cases[] = {
      {Join({Option(23, {}), good_url}), EFI_UNSUPPORTED},
      {Join({Option(23, std::vector<uint8_t>(20, 1)), good_url}), EFI_UNSUPPORTED},
      {Join({Option(60, {0, 40, 1}), good_url}), EFI_UNSUPPORTED},
      {Option(23, dns), EFI_UNSUPPORTED},                     // no boot file URL
      {Join({good_url, {0, 59, 0, 9, 'i'}}), EFI_NOT_READY},  // a length past the reply
      {Option(59, {'n', 'f', 's', ':', 'x'}), EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    IscsiAttemptRecord unchanged = Attempt(iscsi::IpMode::kIpv6);
    const IscsiAttemptRecord before = unchanged;
    const auto applied = iscsi::ApplyDhcp6Reply(c.options, unchanged);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), c.status);
    // This holds even where a valid URL comes before the broken option, so nothing may be stored
    // until the whole reply has been read.
    EXPECT_EQ(std::memcmp(&unchanged, &before, sizeof(unchanged)), 0);
  }
}

TEST(Dhcp4Servers, DnsAndServerIdentifier) {
  const uint8_t dns[] = {10, 0, 2, 3, 10, 0, 2, 4};
  const uint8_t server[] = {10, 0, 2, 2};
  // Option 6 lists the DNS servers, four bytes each, and option 54 identifies the DHCP server.
  const iscsi::Dhcp4Option options[] = {{6, ByteView(dns)}, {54, ByteView(server)}};
  IscsiAttemptRecord attempt = Attempt(iscsi::IpMode::kIpv4);
  ASSERT_TRUE(iscsi::ApplyDhcp4Servers(options, attempt));
  EXPECT_EQ(attempt.PrimaryDns[3], 3);
  EXPECT_EQ(attempt.SecondaryDns[3], 4);
  EXPECT_EQ(attempt.DhcpServer[3], 2);

  // Five bytes are one address and a stray byte, and three are less than one address. Both views
  // cut the valid arrays short, so only the length is wrong.
  const iscsi::Dhcp4Option odd[] = {{6, ByteView(dns, 5)}};
  const iscsi::Dhcp4Option short_id[] = {{54, ByteView(server, 3)}};
  EXPECT_EQ(iscsi::ApplyDhcp4Servers(odd, attempt).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(iscsi::ApplyDhcp4Servers(short_id, attempt).error(), EFI_INVALID_PARAMETER);
}

}  // namespace
