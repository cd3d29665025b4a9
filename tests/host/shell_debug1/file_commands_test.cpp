// eficompress, efidecompress, comp, setsize, mode and loadpcirom in whole sessions on FAT
// volumes, with the platform's decompression protocol and image services that record what a
// ROM's drivers would have been.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/compress/compress.h"
#include "base/compress/decompress_service.h"
#include "tests/host/shell_debug1/session.h"
#include "uefi/decompress.h"
#include "uefi/device_path.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.AddVolume();
    EFI_GUID guid = EFI_DECOMPRESS_PROTOCOL_GUID;
    machine_.BootServices()->InstallProtocolInterface(&decompress_handle_, &guid,
                                                      EFI_NATIVE_INTERFACE, service_.Interface());
  }

  ShellMachine machine_;
  compression::DecompressService service_;
  EFI_HANDLE decompress_handle_ = nullptr;
};

TEST_F(FileCommands, CompressionRoundTripsAndReplacesLongerFiles) {
  std::string text;
  for (int line = 0; line < 200; ++line) text += "line " + std::to_string(line % 7) + " of text\n";
  machine_.Volume(0).Put(u"\\plain.txt", Bytes(text));
  machine_.Volume(0).Put(u"\\empty.txt", {});
  // Longer than anything the commands write: each must end where its output ends.
  machine_.Volume(0).Put(u"\\packed.bin", std::vector<uint8_t>(20000, 0xEE));
  machine_.Volume(0).Put(u"\\back.txt", std::vector<uint8_t>(20000, 0xEE));
  ExpectTranscript(machine_, "compression.txt");
  EXPECT_EQ(machine_.Volume(0).Get(u"\\back.txt"), Bytes(text));
  auto packed = machine_.Volume(0).Get(u"\\packed.bin");
  ASSERT_TRUE(packed.has_value());
  EXPECT_LT(packed->size(), text.size() / 4);
  uint32_t compressed_size = 0;
  std::memcpy(&compressed_size, packed->data(), 4);
  EXPECT_EQ(packed->size(), 8 + compressed_size);
  // An empty file compresses to a header and one block of no records; expanding it finds
  // nothing to write.
  auto empty = machine_.Volume(0).Get(u"\\empty.z");
  ASSERT_TRUE(empty.has_value());
  ASSERT_GE(empty->size(), 8u);
  uint32_t original_size = 1;
  std::memcpy(&original_size, empty->data() + 4, 4);
  EXPECT_EQ(original_size, 0u);
  EXPECT_FALSE(machine_.Volume(0).Get(u"\\empty.back").has_value());
}

TEST_F(FileCommands, CompShowsEachDifferenceOnce) {
  machine_.Volume(0).Put(u"\\a.txt", Bytes("ABCD"));
  machine_.Volume(0).Put(u"\\b.txt", Bytes("ABXD"));
  machine_.Volume(0).Put(u"\\a0.txt", Bytes(std::string("ABCD\0\0", 6)));
  machine_.Volume(0).Put(u"\\inserted.txt", Bytes("The quick brown fox"));
  machine_.Volume(0).Put(u"\\changed.txt", Bytes("The quick red fox"));
  std::string many_a, many_b;
  for (int at = 0; at < 12; ++at) {
    many_a += "aaaa";
    many_b += "abaa";
  }
  machine_.Volume(0).Put(u"\\many_a.txt", Bytes(many_a));
  machine_.Volume(0).Put(u"\\many_b.txt", Bytes(many_b));
  ExpectTranscript(machine_, "comp.txt");
}

TEST_F(FileCommands, SetsizeAndMode) {
  machine_.Volume(0).Put(u"\\old.txt", Bytes("some text"));
  ExpectTranscript(machine_, "setsize_mode.txt");
  EXPECT_EQ(machine_.Volume(0).Get(u"\\new.txt"), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(machine_.Volume(0).Get(u"\\hex.txt"), std::vector<uint8_t>(0x64, 0));
  EXPECT_EQ(machine_.Volume(0).Get(u"\\old.txt"), Bytes("some"));
}

// --- Option ROMs ---------------------------------------------------------------------------------

struct LoadedDriver {
  std::u16string name;
  std::vector<uint8_t> bytes;
  bool started = false;
};
std::vector<LoadedDriver>* g_loaded = nullptr;

EFI_STATUS EFIAPI RecordLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL* path, void* source,
                                  UINTN size, EFI_HANDLE* image) {
  const auto* bytes = static_cast<const uint8_t*>(source);
  // Images that do not begin like a PE file are refused, as a loader would.
  if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return EFI_LOAD_ERROR;
  LoadedDriver driver;
  const auto* node = reinterpret_cast<const uint8_t*>(path);
  if (node != nullptr && node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_FILEPATH_DP) {
    const size_t length = node[2] | (node[3] << 8);
    for (size_t at = 4; at + 1 < length; at += 2) {
      const char16_t character = static_cast<char16_t>(node[at] | (node[at + 1] << 8));
      if (character == 0) break;
      driver.name += character;
    }
  }
  driver.bytes.assign(bytes, bytes + size);
  g_loaded->push_back(std::move(driver));
  *image = reinterpret_cast<EFI_HANDLE>(g_loaded->size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordStartImage(EFI_HANDLE image, UINTN*, CHAR16**) {
  LoadedDriver& driver = (*g_loaded)[reinterpret_cast<uintptr_t>(image) - 1];
  driver.started = true;
  // A driver whose first payload byte is 0xFF fails its start.
  return driver.bytes.size() > 2 && driver.bytes[2] == 0xFF ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// One ROM image: its header, the PCI data structure at 0x1C and the payload at 0x40.
std::vector<uint8_t> RomImage(const std::vector<uint8_t>& payload, UINT8 code_type,
                              UINT16 compression, bool last) {
  const size_t units = (0x40 + payload.size() + 511) / 512;
  std::vector<uint8_t> image(units * 512, 0);
  auto put16 = [&](size_t at, UINT16 value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  put16(0x00, 0xAA55);
  put16(0x02, static_cast<UINT16>(units));
  put16(0x04, 0x0EF1);
  put16(0x08, 11);
  put16(0x0C, compression);
  put16(0x16, 0x40);
  put16(0x18, 0x1C);
  std::memcpy(&image[0x1C], "PCIR", 4);
  put16(0x1C + 0x10, static_cast<UINT16>(units));
  image[0x1C + 0x14] = code_type;
  image[0x1C + 0x15] = last ? 0x80 : 0x00;
  std::memcpy(&image[0x40], payload.data(), payload.size());
  return image;
}

TEST_F(FileCommands, LoadpciromStartsCompressedAndPlainDrivers) {
  std::vector<uint8_t> driver = Bytes("MZ");
  for (int at = 0; at < 600; ++at) driver.push_back(static_cast<uint8_t>(at % 13));
  std::vector<uint8_t> packed;
  {
    std::vector<uint8_t> out(4096);
    auto size = compression::Compress(ByteView(driver.data(), driver.size()),
                                      MutableByteView(out.data(), out.size()));
    ASSERT_TRUE(size.has_value());
    packed.assign(out.data(), out.data() + *size);
  }
  // A legacy image, the compressed driver, a plain one that fails to start; then a second file
  // whose second image has no signature.
  std::vector<uint8_t> rom = RomImage(Bytes("legacy code"), 0, 0, false);
  const auto compressed = RomImage(packed, 3, 1, false);
  rom.insert(rom.end(), compressed.begin(), compressed.end());
  const auto failing = RomImage({'M', 'Z', 0xFF}, 3, 0, true);
  rom.insert(rom.end(), failing.begin(), failing.end());
  machine_.Volume(0).Put(u"\\net.rom", rom);
  std::vector<uint8_t> cut = RomImage({'M', 'Z', 1}, 3, 0, false);
  cut.insert(cut.end(), {0x00, 0x00, 0x12});
  machine_.Volume(0).Put(u"\\cut.rom", cut);
  machine_.Volume(0).Put(u"\\empty.rom", {});
  machine_.Volume(0).Put(u"\\legacy.rom", RomImage(Bytes("legacy"), 0, 0, true));

  std::vector<LoadedDriver> loaded;
  g_loaded = &loaded;
  machine_.BootServices()->LoadImage = RecordLoadImage;
  machine_.BootServices()->StartImage = RecordStartImage;
  ExpectTranscript(machine_, "loadpcirom.txt");
  g_loaded = nullptr;

  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].name, u"FS0:\\net.rom[1]");
  EXPECT_EQ(loaded[0].bytes, driver) << "the decompressed driver";
  EXPECT_TRUE(loaded[0].started);
  EXPECT_EQ(loaded[1].name, u"FS0:\\net.rom[2]");
  EXPECT_EQ(loaded[2].name, u"FS0:\\cut.rom[0]");
}

}  // namespace
