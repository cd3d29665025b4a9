// A redirection's target addresses: literals, host names, ports and the entries passed over.
#include "network/iscsi/lib/redirection.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = iscsi::RedirectionTarget::Kind;

// The view takes the string's full size, so the NULs between entries are passed on too.
Result<Vector<iscsi::RedirectionTarget>> Parse(const std::string& text) {
  return iscsi::ParseRedirection(
      ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string Entry(const std::string& value) { return "TargetAddress=" + value + '\0'; }

TEST(Redirection, EntriesInOrderWithTheirPorts) {
  // Three entries are kept. The IPv4 entry without a port, the unclosed bracket, port 70000 and
  // the alias are passed over without failing the rest.
  const std::string text = Entry("10.0.2.9:3261,1") + Entry("10.0.2.8,1") + Entry("[fd00::9]") +
                           Entry("[fd00::7") + Entry("disk.test:70000") + Entry("disk.test:3262") +
                           "TargetAlias=x" + '\0';
  const auto targets = Parse(text);
  ASSERT_TRUE(targets.has_value());
  ASSERT_EQ(targets->size(), 3u);
  EXPECT_EQ((*targets)[0].kind, Kind::kIpv4);
  EXPECT_EQ((*targets)[0].address, "10.0.2.9");
  EXPECT_EQ((*targets)[0].port, 3261);
  EXPECT_EQ((*targets)[1].kind, Kind::kIpv6);
  EXPECT_EQ((*targets)[1].address, "fd00::9");
  // An IPv6 literal in brackets needs no port and gets the default.
  EXPECT_EQ((*targets)[1].port, 3260);
  EXPECT_EQ((*targets)[2].kind, Kind::kHostName);
  EXPECT_EQ((*targets)[2].port, 3262);
}

TEST(Redirection, HostNameMustFitTheUrl) {
  EXPECT_TRUE(Parse(Entry(std::string(254, 'h'))).has_value());
  // A host name that is too long fails the whole text, unlike a bad port, which only drops its
  // entry.
  EXPECT_EQ(Parse(Entry(std::string(255, 'h'))).error(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Parse("TargetAddress").error(), EFI_PROTOCOL_ERROR);
  // A colon with no port after it gives a success with an empty list, so callers must expect no
  // targets.
  EXPECT_EQ(Parse(Entry("10.0.2.9:")).value().size(), 0u);
}

}  // namespace
