// Reading IPv4 and IPv6 addresses from text, and the tests network commands make of addresses.
#include "base/net/address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct AddressCase {
  const char16_t* text;
  std::vector<uint8_t> expected;  // empty: the text is refused
};

std::vector<uint8_t> BytesOf(const UINT8* bytes, size_t size) { return {bytes, bytes + size}; }

TEST(TextToIpv4, ReadsWholeDottedDecimalTexts) {
  const AddressCase cases[] = {
      {u"192.168.0.1", {0xC0, 0xA8, 0x00, 0x01}},
      {u"01.002.3.4", {1, 2, 3, 4}},
      {u"1.2.3.4/24", {1, 2, 3, 4}},
      {u"1.2.3.4/", {1, 2, 3, 4}},
      {u"1.2.3.4/24/8", {1, 2, 3, 4}},
      {u"0.0.0.0/32", {0, 0, 0, 0}},
      {u"1.2.3", {}},
      {u"1.2.3.4.5", {}},
      {u"256.1.1.1", {}},
      {u"1.2.3.4/33", {}},
      {u"1..2.3", {}},
      {u" 1.2.3.4", {}},
      {u"", {}},
      {u"1.2.3.-4", {}},
      {u"18446744073709551616.1.1.1", {}},
  };
  for (const AddressCase& c : cases) {
    const auto address = TextToIpv4(c.text);
    if (c.expected.empty()) {
      EXPECT_EQ(address.error(), EFI_INVALID_PARAMETER) << std::u16string(c.text).size();
    } else {
      ASSERT_TRUE(address.has_value());
      EXPECT_EQ(BytesOf(address->Addr, 4), c.expected);
    }
  }
}

TEST(TextToIpv6, ReadsEightGroupsWithOneCompressionAtMost) {
  std::vector<uint8_t> zeros(16, 0);
  std::vector<uint8_t> one = zeros;
  one[15] = 1;
  std::vector<uint8_t> link_local = one;
  link_local[0] = 0xFE;
  link_local[1] = 0x80;
  const AddressCase cases[] = {
      {u"::", zeros},
      {u"::1", one},
      {u"FE80::1", link_local},
      {u"fe80::0x1", link_local},
      {u"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {u"1:2:3:4:5:6::7", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0, 0, 7}},
      {u"2001:db8::/64", {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {u"::/128", zeros},
      {u"1::2::3", {}},
      {u"1:2:3:4:5:6:7:8:9", {}},
      {u"1:2:3:4:5:6:7", {}},
      {u"1:2:3:4:5:6:7::8", {}},  // "::" standing for no group at all
      {u"::1:2:3:4:5:6:7:8", {}},
      {u"12345::1", {}},
      {u"00001::", {}},
      {u":1", {}},
      {u"1::/", {}},
      {u"1::/129", {}},
      {u"1::/x", {}},
      {u"::ffff:1.2.3.4", {}},
      {u"", {}},
  };
  for (const AddressCase& c : cases) {
    const auto address = TextToIpv6(c.text);
    if (c.expected.empty()) {
      EXPECT_EQ(address.error(), EFI_INVALID_PARAMETER) << std::u16string(c.text).size();
    } else {
      ASSERT_TRUE(address.has_value()) << std::u16string(c.text).size();
      EXPECT_EQ(BytesOf(address->Addr, 16), c.expected);
    }
  }
}

TEST(ParseAddress, StopsAtTheFirstCharacterNotUsedAndTellsErrorsApart) {
  const char16_t* text = u"10.0.0.1 via";
  const auto v4 = ParseIpv4Address(text);
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->end, text + 8);
  EXPECT_EQ(ParseIpv4Address(u"10.0").error(), EFI_UNSUPPORTED);
  EXPECT_EQ(ParseIpv4Address(static_cast<const CHAR16*>(nullptr)).error(), EFI_INVALID_PARAMETER);

  const char16_t* v6_text = u"fe80::1%eth0";
  const auto v6 = ParseIpv6Address(v6_text);
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->end, v6_text + 7);
  EXPECT_EQ(ParseIpv6Address(u"1::2::3").error(), EFI_UNSUPPORTED);
  EXPECT_EQ(ParseIpv6Address(static_cast<const CHAR16*>(nullptr)).error(), EFI_INVALID_PARAMETER);

  // The number readers take no text longer than a million characters.
  const std::u16string huge = u"1.2.3.4" + std::u16string(1'000'000, u' ');
  EXPECT_EQ(ParseIpv4Address(huge.c_str()).error(), EFI_UNSUPPORTED);
}

TEST(ParseAddress, EightBitTextReadsTheSame) {
  EXPECT_EQ(BytesOf(TextToIpv4("10.1.2.3")->Addr, 4), (std::vector<uint8_t>{10, 1, 2, 3}));
  EXPECT_EQ(TextToIpv4("10.1.2.3 ").error(), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(IsLinkLocalIpv6(*TextToIpv6("fe80::1")));
  EXPECT_EQ(TextToIpv6("fe80:::1").error(), EFI_INVALID_PARAMETER);
}

TEST(IsUsableIpv4Address, RefusesNetworkAndBroadcastAddressesOfPrefixMasks) {
  struct Case {
    UINT32 address, mask;
    bool usable;
  };
  const Case cases[] = {
      {0xC0A80100, 0xFFFFFF00, false},  // 192.168.1.0/24: the network itself
      {0xC0A801FF, 0xFFFFFF00, false},  // its broadcast
      {0xC0A80105, 0xFFFFFF00, true},
      {0xC0A80100, 0xFFFFFFFE, true},  // /31 links have no broadcast
      {0xC0A801FF, 0xFFFFFFFF, true},
      {0xC0A80100, 0xFF00FF00, true},  // not a prefix mask: no test
      {0x00000000, 0xFFFFFFFE, false},
      {0xFFFFFFFF, 0xFF00FF00, false},
      {0x0A000001, 0x00000000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsableIpv4Address(c.address, c.mask), c.usable)
        << std::hex << c.address << "/" << c.mask;
  }
  EXPECT_EQ(kPrefixMasks[0], 0u);
  EXPECT_EQ(kPrefixMasks[1], 0x80000000u);
  EXPECT_EQ(kPrefixMasks[24], 0xFFFFFF00u);
  EXPECT_EQ(kPrefixMasks[32], 0xFFFFFFFFu);
}

TEST(Ipv6Kinds, UnspecifiedAndLinkLocal) {
  EXPECT_TRUE(IsUnspecifiedIpv6(*TextToIpv6(u"::")));
  EXPECT_FALSE(IsUnspecifiedIpv6(*TextToIpv6(u"::1")));
  EXPECT_TRUE(IsLinkLocalIpv6(*TextToIpv6(u"FE80::1234:5678")));
  EXPECT_FALSE(IsLinkLocalIpv6(*TextToIpv6(u"FE80:0:0:1::1")));
  EXPECT_FALSE(IsLinkLocalIpv6(*TextToIpv6(u"FE81::1")));
}

TEST(AddOnesComplement16, FoldsTheCarryBack) {
  EXPECT_EQ(AddOnesComplement16(0xFFFF, 0x0001), 0x0001);
  EXPECT_EQ(AddOnesComplement16(0x1234, 0x1111), 0x2345);
  EXPECT_EQ(AddOnesComplement16(0xFFFF, 0xFFFF), 0xFFFF);
  EXPECT_EQ(AddOnesComplement16(0x1FFFF, 0x10001), 0x0001) << "only the low 16 bits count";
}

}  // namespace
