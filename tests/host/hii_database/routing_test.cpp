// Configuration routing: blocks to text and back for any driver, the parts of a string routed to
// the drivers that published the forms they name, EFI-variable varstores served by routing
// itself with the defaults its forms declare, and damaged strings refused where they go wrong.
#include <cstring>
#include <map>

#include "base/pool.h"
#include "base/services.h"
#include "tests/host/hii_database/hii_fixture.h"
#include "ui/forms/lib/config_string.h"
#include "ui/forms/lib/ifr_writer.h"

namespace {

constexpr EFI_GUID kFormSet = {0x77, 0x88, 0x99, {9, 9, 9, 9, 9, 9, 9, 9}};
// Has the shape of a complete header: 32 digits of GUID, one 16-bit name character and one path
// byte. The conversion tests need no more, as they never look for a driver.
constexpr WideView kDummy = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// Copies the text, so the pool buffer can be freed straight afterwards. Null becomes an empty
// string, which lets the helpers handle a call that returned no text.
std::u16string Text(const CHAR16* text) { return text == nullptr ? u"" : std::u16string(text); }

class Routing : public HiiDatabaseTest {
 protected:
  std::u16string ToConfig(const std::u16string& request, const Bytes& block,
                          EFI_STATUS* status = nullptr, size_t* progress = nullptr) {
    EFI_STRING config = nullptr;
    EFI_STRING at = nullptr;
    const EFI_STATUS got = routing_->BlockToConfig(routing_, const_cast<CHAR16*>(request.c_str()),
                                                   block.data(), block.size(), &config, &at);
    if (status != nullptr) *status = got;
    // The reported position points into the request's own characters, so the difference is an
    // index. The request is taken by reference so that the index fits the caller's string.
    if (progress != nullptr) *progress = at - request.c_str();
    std::u16string text = Text(config);
    PoolFree(config);
    return text;
  }
  EFI_STATUS ToBlock(const std::u16string& response, Bytes& block, UINTN* size = nullptr,
                     size_t* progress = nullptr) {
    // Goes in as the room in the block and comes out as the size the call reports. An empty block
    // is passed as a null buffer with size 0, which makes the call a size query.
    UINTN block_size = block.size();
    EFI_STRING at = nullptr;
    const EFI_STATUS status =
        routing_->ConfigToBlock(routing_, const_cast<CHAR16*>(response.c_str()),
                                block.empty() ? nullptr : block.data(), &block_size, &at);
    if (size != nullptr) *size = block_size;
    if (progress != nullptr) *progress = at - response.c_str();
    return status;
  }
};

TEST_F(Routing, BlocksBecomeTextWithTheRequestsOwnOffsetsAndWidths) {
  const Bytes block = {0x10, 0x20, 0x30, 0x40, 0x50};
  const std::u16string header(kDummy);
  // A value is written as one number, highest byte first: bytes 10 20 at offset 0 read 2010, and
  // 40 50 at offset 3 read 5040. The width's leading zeros must come back as they were given.
  EXPECT_EQ(ToConfig(header + u"&OFFSET=0&WIDTH=0000000000000002&OFFSET=3&WIDTH=2", block),
            header + u"&OFFSET=0&WIDTH=0000000000000002&VALUE=2010&OFFSET=3&WIDTH=2&VALUE=5040");
  // The browser's strings have no header.
  EXPECT_EQ(ToConfig(u"OFFSET=4&WIDTH=1", block), u"OFFSET=4&WIDTH=1&VALUE=50");

  EFI_STATUS status = EFI_SUCCESS;
  size_t progress = 0;
  // The block has 5 bytes, and the second element would need bytes 4 and 5. The position must be
  // the & in front of that element, past the one that fitted.
  const std::u16string past = header + u"&OFFSET=0&WIDTH=1&OFFSET=4&WIDTH=2";
  ToConfig(past, block, &status, &progress);
  EXPECT_EQ(status, EFI_DEVICE_ERROR);
  EXPECT_EQ(past.substr(progress), u"&OFFSET=4&WIDTH=2");
}

TEST_F(Routing, TextBecomesBlocksAndLeavesUnnamedBytesAlone) {
  const std::u16string header(kDummy);
  // The fill shows which bytes were written. VALUE=1234 is stored as 34 12, and the short VALUE=5
  // is padded to the width as 05 00; bytes 2 and 3 lie between the elements and keep AA.
  Bytes block = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  ASSERT_EQ(
      ToBlock(header + u"&OFFSET=0&WIDTH=0000000000000002&VALUE=1234&OFFSET=4&WIDTH=2&VALUE=5",
              block),
      EFI_SUCCESS);
  EXPECT_EQ(block, (Bytes{0x34, 0x12, 0xAA, 0xAA, 0x05, 0x00}));

  // A size query: no buffer, the size needed, nothing written anywhere.
  Bytes none;
  UINTN size = 0;
  // The needed size is the end of the element: offset 8 plus width 4 gives 12.
  EXPECT_EQ(ToBlock(header + u"&OFFSET=8&WIDTH=4&VALUE=1", none, &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 12u);
  Bytes small = {1, 2};
  // The first element would fit the 2 bytes, the second ends at 3. Nothing may be written in that
  // case, so small keeps its 1 and 2.
  EXPECT_EQ(ToBlock(header + u"&OFFSET=0&WIDTH=1&VALUE=9&OFFSET=2&WIDTH=1&VALUE=9", small, &size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(small, (Bytes{1, 2}));
}

TEST_F(Routing, DamagedStringsAreRefusedAtTheirFault) {
  const std::u16string header(kDummy);
  struct Case {
    std::u16string text;
    std::u16string fault;  // what stands from the reported position on
  };
  // A broken header is reported at the string's start, a broken element at its own &. The elements
  // fail for an empty number, three digits in a one-byte value, a missing VALUE, a width of 0, and
  // an offset of 2^64, one more than 64 bits can hold. In the last case a good element comes first
  // and the ALTCFG after it is refused.
  const Case cases[] = {
      {u"GUID=1234&NAME=00&PATH=00&OFFSET=0&WIDTH=1&VALUE=0",
       u"GUID=1234&NAME=00&PATH=00&OFFSET=0&WIDTH=1&VALUE=0"},
      {header + u"&OFFSET=&WIDTH=1&VALUE=0", u"&OFFSET=&WIDTH=1&VALUE=0"},
      {header + u"&OFFSET=0&WIDTH=1&VALUE=123", u"&OFFSET=0&WIDTH=1&VALUE=123"},
      {header + u"&OFFSET=0&WIDTH=1", u"&OFFSET=0&WIDTH=1"},
      {header + u"&OFFSET=0&WIDTH=0&VALUE=0", u"&OFFSET=0&WIDTH=0&VALUE=0"},
      {header + u"&OFFSET=10000000000000000&WIDTH=1&VALUE=0",
       u"&OFFSET=10000000000000000&WIDTH=1&VALUE=0"},
      {header + u"&OFFSET=0&WIDTH=1&VALUE=0&ALTCFG=0000", u"&ALTCFG=0000"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.text.begin(), item.text.end()));
    // With 16 bytes, room is not the reason for a refusal. The fill must survive even where a
    // valid element stands before the fault.
    Bytes block(16, 0xEE);
    size_t progress = 0;
    EXPECT_EQ(ToBlock(item.text, block, nullptr, &progress), EFI_INVALID_PARAMETER);
    EXPECT_EQ(item.text.substr(progress), item.fault);
    EXPECT_EQ(block, Bytes(16, 0xEE));
  }
}

// A driver with a buffer varstore, and the variables routing reads and writes for EFI varstores.
struct Driver {
  // The interface is built around this object's address and leads the calls back to it, so a
  // Driver must stay where it is while the interface is installed.
  ProtocolInstance<EFI_HII_CONFIG_ACCESS_PROTOCOL> access{
      this,
      {
          .ExtractConfig = Thunk<&Driver::Extract>{},
          .RouteConfig = Thunk<&Driver::Route>{},
          .Callback = Thunk<&Driver::Callback>{},
      }};
  // The answer is set by the test and returned by Extract whatever was requested; asked and routed
  // record the strings received, in order.
  std::u16string answer;
  std::vector<std::u16string> asked, routed;
  EFI_STATUS Extract(const EFI_STRING request, EFI_STRING* progress, EFI_STRING* results) {
    // The request is read as a null-terminated string here, so it must not be null.
    asked.push_back(request);
    *progress = request;
    *results = static_cast<CHAR16*>(PoolAllocCopy((answer.size() + 1) * 2, answer.c_str()));
    return EFI_SUCCESS;
  }
  EFI_STATUS Route(const EFI_STRING configuration, EFI_STRING* progress) {
    routed.push_back(configuration);
    *progress = configuration + routed.back().size();
    return EFI_SUCCESS;
  }
  EFI_STATUS Callback(EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                      EFI_BROWSER_ACTION_REQUEST*) {
    return EFI_UNSUPPORTED;
  }
};

class RoutingToDrivers : public Routing {
 protected:
  void SetUp() override {
    // The order matters. The handle first gets its path and the access protocol, then the forms
    // are added for that handle, which ties them to the path. The headers are built from the same
    // path bytes, and that match is how routing gets from a string to driver_.
    path_ = VendorPath(kFormSet);
    driver_handle_ = DriverWithPath(path_);
    ASSERT_EQ(bs_->InstallProtocolInterface(
                  &driver_handle_, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID),
                  EFI_NATIVE_INTERFACE, driver_.access.get()),
              EFI_SUCCESS);
    Add(PackageListOf(kListGuid, {FormsPackage(Forms())}), driver_handle_);
    // Both headers have the same GUID and path, so the name alone tells the buffer store from the
    // EFI variable.
    auto buffer_header = BuildConfigHeader(kStoreGuid, u"Buf", ByteView(path_));
    auto efi_header = BuildConfigHeader(kStoreGuid, u"Var", ByteView(path_));
    buffer_header_ = buffer_header->c_str();
    efi_header_ = efi_header->c_str();
  }

  // A buffer varstore 1 and an EFI varstore 2 of 4 bytes: a check box ticked by default at 0,
  // a one-of of 16 bits whose second option is the default at 1, a numeric with a DEFAULT
  // opcode of 7 at 3, and a question of the buffer store, whose defaults are the buffer's.
  static Bytes Forms() {
    auto ifr = IfrOpCodeBuffer::Create();
    ifr->EmitFormSetOpCode(kFormSet, 1, 1, {});
    ifr->EmitVarStoreOpCode(1, kStoreGuid, 8, "Buf");
    ifr->EmitVarStoreEfiOpCode(2, kStoreGuid, 7, 4, "Var");
    ifr->EmitFormOpCode(1, 1);
    // In the braces of each question, the third number is its id, the fourth its varstore and the
    // fifth its offset there. This check box is question 1, in store 2 at offset 0.
    ifr->EmitCheckBoxOpCode({1, 1, 1, 2, 0, 0}, EFI_IFR_CHECKBOX_DEFAULT);
    auto options = IfrOpCodeBuffer::Create();
    options->EmitOneOfOptionOpCode(1, 0, EFI_IFR_TYPE_NUM_SIZE_16, 5);
    // The 16-bit value makes byte order visible: it reads 0102 in text and is stored as 02 01.
    options->EmitOneOfOptionOpCode(1, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x0102);
    ifr->EmitOneOfOpCode({1, 1, 2, 2, 1, 0}, EFI_IFR_NUMERIC_SIZE_2, 0, 0, 0, *options);
    // The call returns where the opcode starts, so that its second byte can be changed afterwards.
    // Without the scope bit, the first END below would close the form instead of the numeric, and
    // the later ENDs would no longer match.
    const size_t numeric =
        ifr->EmitNumericOpCode({1, 1, 3, 2, 3, 0}, EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1);
    ifr->At(numeric)[1] |= 0x80;  // a scope for its DEFAULT
    EFI_IFR_TYPE_VALUE seven = {};
    seven.u8 = 7;
    ifr->EmitDefaultOpCode(EFI_HII_DEFAULT_CLASS_STANDARD, EFI_IFR_TYPE_NUM_SIZE_8, seven);
    ifr->EmitEndOpCode();
    // Question 4 belongs to the buffer store at offset 6. It has no default flag, so its default
    // is unticked, 00.
    ifr->EmitCheckBoxOpCode({1, 1, 4, 1, 6, 0}, 0);
    ifr->EmitEndOpCode();
    ifr->EmitEndOpCode();
    const ByteView bytes = ifr->Bytes();
    return Bytes(bytes.begin(), bytes.end());
  }

  std::u16string Extract(const std::u16string& request, EFI_STATUS* status = nullptr) {
    EFI_STRING progress = nullptr;
    EFI_STRING results = nullptr;
    const EFI_STATUS got = routing_->ExtractConfig(routing_, const_cast<CHAR16*>(request.c_str()),
                                                   &progress, &results);
    if (status != nullptr) *status = got;
    // The results are copied before the pool buffer goes back; the caller owns what ExtractConfig
    // returns.
    std::u16string text = Text(results);
    PoolFree(results);
    return text;
  }
  EFI_STATUS Route(const std::u16string& configuration) {
    EFI_STRING progress = nullptr;
    return routing_->RouteConfig(routing_, const_cast<CHAR16*>(configuration.c_str()), &progress);
  }

  Driver driver_;
  Bytes path_;
  EFI_HANDLE driver_handle_ = nullptr;
  std::u16string buffer_header_, efi_header_;
};

TEST_F(RoutingToDrivers, EachPartGoesToTheDriverOfItsPath) {
  // The answer holds just the current value. The ALTCFG part expected below is added by routing
  // from the published forms, not by the driver.
  driver_.answer = buffer_header_ + u"&OFFSET=6&WIDTH=1&VALUE=01";
  const std::u16string request = buffer_header_ + u"&OFFSET=6&WIDTH=1";
  // The driver's answer, then the defaults of the buffer store's only question.
  EXPECT_EQ(Extract(request),
            driver_.answer + u"&" + buffer_header_ + u"&ALTCFG=0000&OFFSET=6&WIDTH=1&VALUE=00");
  // The driver must get its part unchanged and a single time.
  EXPECT_EQ(driver_.asked, (std::vector<std::u16string>{request}));

  const std::u16string change = buffer_header_ + u"&OFFSET=6&WIDTH=1&VALUE=01";
  EXPECT_EQ(Route(change), EFI_SUCCESS);
  EXPECT_EQ(driver_.routed, (std::vector<std::u16string>{change}));

  // A path that no list was published for reaches nobody.
  auto elsewhere = BuildConfigHeader(kStoreGuid, u"Buf", ByteView(VendorPath(kListGuid)));
  // The header is well formed and names a known store, but its path is built from kListGuid
  // instead of kFormSet, so no handle matches.
  EFI_STATUS status = EFI_SUCCESS;
  Extract(std::u16string(elsewhere->c_str()) + u"&OFFSET=0&WIDTH=1", &status);
  EXPECT_EQ(status, EFI_NOT_FOUND);
}

TEST_F(RoutingToDrivers, EfiVarstoresAreServedHereWithTheirDefaultsAndTakeThemBack) {
  TestVariables()[u"Var"] = {0, 0, 0, 0};
  // The request is a bare header with no elements, so the answer covers the store's full 4 bytes,
  // followed by the defaults of its three questions: 01 for the check box, 0102 for the flagged
  // option and 07 from the DEFAULT opcode.
  const std::u16string answer = Extract(efi_header_);
  EXPECT_EQ(answer, efi_header_ + u"&OFFSET=0&WIDTH=4&VALUE=00000000&" + efi_header_ +
                        u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&WIDTH=2&VALUE=0102"
                        u"&OFFSET=3&WIDTH=1&VALUE=07");
  // The variable store has the same path as the driver, yet the driver must not be asked: routing
  // reads the variable itself.
  EXPECT_TRUE(driver_.asked.empty());

  // The defaults, picked out of the answer and routed back, are what the variable then holds.
  EFI_STRING defaults = nullptr;
  const UINT16 standard = EFI_HII_DEFAULT_CLASS_STANDARD;
  // Picks the part whose GUID, name, path and default id all match. The result has no ALTCFG
  // element, so it can be routed as an ordinary configuration.
  ASSERT_EQ(routing_->GetAltConfig(routing_, const_cast<CHAR16*>(answer.c_str()), &kStoreGuid,
                                   const_cast<CHAR16*>(u"Var"),
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_.data()),
                                   &standard, &defaults),
            EFI_SUCCESS);
  EXPECT_EQ(Text(defaults), efi_header_ +
                                u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&WIDTH=2&VALUE=0102"
                                u"&OFFSET=3&WIDTH=1&VALUE=07");
  EXPECT_EQ(Route(Text(defaults)), EFI_SUCCESS);
  PoolFree(defaults);
  // The three values land at their offsets: 01 at 0, 0102 as 02 01 at 1 and 2, and 07 at 3.
  EXPECT_EQ(TestVariables()[u"Var"], (Bytes{0x01, 0x02, 0x01, 0x07}));

  // The current configuration is the part without ALTCFG; another default store has none.
  EFI_STRING current = nullptr;
  // Null for GUID, name and path matches without regard to them, and a null default id asks for
  // the current values.
  ASSERT_EQ(routing_->GetAltConfig(routing_, const_cast<CHAR16*>(answer.c_str()), nullptr, nullptr,
                                   nullptr, nullptr, &current),
            EFI_SUCCESS);
  EXPECT_EQ(Text(current), efi_header_ + u"&OFFSET=0&WIDTH=4&VALUE=00000000");
  PoolFree(current);
  const UINT16 manufacturing = EFI_HII_DEFAULT_CLASS_MANUFACTURING;
  EXPECT_EQ(routing_->GetAltConfig(routing_, const_cast<CHAR16*>(answer.c_str()), nullptr, nullptr,
                                   nullptr, &manufacturing, &current),
            EFI_NOT_FOUND);
}

TEST_F(RoutingToDrivers, ExportAsksForEveryVarstoreOfEveryList) {
  TestVariables()[u"Var"] = {9, 9, 9, 9};
  // Covers the whole buffer store: width 8 takes 16 digits.
  driver_.answer = buffer_header_ + u"&OFFSET=0&WIDTH=8&VALUE=0000000000000000";
  EFI_STRING results = nullptr;
  ASSERT_EQ(routing_->ExportConfig(routing_, &results), EFI_SUCCESS);
  const std::u16string all = Text(results);
  PoolFree(results);
  // The export asks the driver once, with the buffer store's bare header. The EFI store does not
  // appear here because its value comes from the variable.
  EXPECT_EQ(driver_.asked, (std::vector<std::u16string>{buffer_header_}));
  // The parts are searched for rather than compared as a whole, so the test does not fix their
  // order or the defaults that go with them.
  EXPECT_NE(all.find(driver_.answer), std::u16string::npos);
  EXPECT_NE(all.find(efi_header_ + u"&OFFSET=0&WIDTH=4&VALUE=09090909"), std::u16string::npos);
}

}  // namespace
