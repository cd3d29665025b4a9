// What a terminal emulator sends, and the keys the firmware must see.
#include "platform/console/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using terminal::KeyDecoder;

// The decoder hands over its keys through this sink, as one byte may yield none, one or several.
struct Recorder final : terminal::KeySink {
  void Key(const EFI_KEY_DATA& key) override { keys.push_back(key); }
  std::vector<EFI_KEY_DATA> keys;
};

constexpr UINT32 kCtrl = EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kShift = EFI_LEFT_SHIFT_PRESSED;
constexpr UINT32 kAlt = EFI_LEFT_ALT_PRESSED;

struct Expected {
  UINT16 scan;
  CHAR16 character;
  UINT32 shift;
};

// The time stays at 0 and Idle is not called, so an escape at the very end of the input would
// remain pending and not be returned. The cast keeps bytes from 0x80 up from turning negative
// where char is signed.
std::vector<EFI_KEY_DATA> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  Recorder recorder;
  for (char byte : bytes) decoder.Feed(static_cast<uint8_t>(byte), 0, recorder);
  return recorder.keys;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Expected> keys;
};

TEST(KeyDecoder, XtermSequencesBecomeTheirKeys) {
  // A hexadecimal escape in a literal takes in any hex digits after it, so a new case with such a
  // letter right behind \x1b needs its string split. In the modifier case the parameter is one
  // plus the modifier bits: 5 is Ctrl, 2 Shift, 3 Alt. In the bad UTF-8 case a broken lead byte
  // does not swallow the x after it, and a valid character too large for CHAR16 gives one
  // replacement.
  const Case cases[] = {
      {"text", "aZ", {{SCAN_NULL, u'a', 0}, {SCAN_NULL, u'Z', 0}}},
      {"arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {{SCAN_UP, 0, 0}, {SCAN_DOWN, 0, 0}, {SCAN_RIGHT, 0, 0}, {SCAN_LEFT, 0, 0}}},
      {"application arrows and F1-F4",
       "\x1bOA\x1bOP\x1bOS",
       {{SCAN_UP, 0, 0}, {SCAN_F1, 0, 0}, {SCAN_F4, 0, 0}}},
      {"editing keys",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[H\x1b[F",
       {{SCAN_INSERT, 0, 0},
        {SCAN_DELETE, 0, 0},
        {SCAN_PAGE_UP, 0, 0},
        {SCAN_PAGE_DOWN, 0, 0},
        {SCAN_HOME, 0, 0},
        {SCAN_END, 0, 0}}},
      {"function keys",
       "\x1b[15~\x1b[21~\x1b[24~",
       {{SCAN_F5, 0, 0}, {SCAN_F10, 0, 0}, {SCAN_F12, 0, 0}}},
      {"modifiers",
       "\x1b[1;5A\x1b[1;2D\x1b[3;3~",
       {{SCAN_UP, 0, kCtrl}, {SCAN_LEFT, 0, kShift}, {SCAN_DELETE, 0, kAlt}}},
      {"delete is backspace", "\x7f\x08", {{SCAN_NULL, 0x08, 0}, {SCAN_NULL, 0x08, 0}}},
      {"control letters carry Ctrl",
       "\x03\x13\r\t",
       {{SCAN_NULL, 0x03, kCtrl},
        {SCAN_NULL, 0x13, kCtrl},
        {SCAN_NULL, 0x0D, 0},
        {SCAN_NULL, 0x09, 0}}},
      {"utf-8", "\xc3\xa9\xe2\x94\x80", {{SCAN_NULL, 0xE9, 0}, {SCAN_NULL, 0x2500, 0}}},
      {"bad utf-8 is replaced",
       "\xc3x\xf0\x9f\x98\x80\xc0\xaf",
       {{SCAN_NULL, 0xFFFD, 0},
        {SCAN_NULL, u'x', 0},
        {SCAN_NULL, 0xFFFD, 0},
        {SCAN_NULL, 0xFFFD, 0}}},
      {"escape then a letter", "\x1bq", {{SCAN_ESC, 0, 0}, {SCAN_NULL, u'q', 0}}},
      {"unknown sequences are dropped", "\x1b[99~\x1b[?1;2;3;4;5;6Xk", {{SCAN_NULL, u'k', 0}}},
  };
  for (const Case& c : cases) {
    const auto keys = Decode(c.bytes);
    // The sizes must agree before the loop, which indexes both lists by the same number.
    ASSERT_EQ(keys.size(), c.keys.size()) << c.name;
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].Key.ScanCode, c.keys[i].scan) << c.name << " key " << i;
      EXPECT_EQ(keys[i].Key.UnicodeChar, c.keys[i].character) << c.name << " key " << i;
      EXPECT_EQ(keys[i].KeyState.KeyShiftState, EFI_SHIFT_STATE_VALID | c.keys[i].shift)
          << c.name << " key " << i;
    }
  }
}

TEST(KeyDecoder, ALoneEscapeIsAKeyOnlyAfterItsTimeOut) {
  KeyDecoder decoder;
  Recorder recorder;
  decoder.Feed(0x1b, 1000, recorder);
  // One microsecond before the limit the escape is still held back, since it may begin a sequence.
  // Reaching the limit exactly releases it.
  decoder.Idle(1000 + KeyDecoder::kLoneEscapeTimeoutMicroseconds - 1, recorder);
  EXPECT_TRUE(recorder.keys.empty());
  decoder.Idle(1000 + KeyDecoder::kLoneEscapeTimeoutMicroseconds, recorder);
  ASSERT_EQ(recorder.keys.size(), 1u);
  EXPECT_EQ(recorder.keys[0].Key.ScanCode, SCAN_ESC);
  // A sequence that arrives in pieces within the time-out is still one key.
  decoder.Feed(0x1b, 5000, recorder);
  decoder.Idle(5001, recorder);
  decoder.Feed('[', 5002, recorder);
  decoder.Feed('B', 5003, recorder);
  ASSERT_EQ(recorder.keys.size(), 2u);
  EXPECT_EQ(recorder.keys[1].Key.ScanCode, SCAN_DOWN);
}

TEST(KeyMatchesRegistration, ControlCharactersMatchTheirLetterWithCtrl) {
  const auto key = [](UINT16 scan, CHAR16 c, UINT32 shift) {
    EFI_KEY_DATA data{};
    data.Key = {scan, c};
    data.KeyState.KeyShiftState = shift;
    return data;
  };
  const EFI_KEY_DATA typed_ctrl_c = Decode("\x03")[0];
  const EFI_KEY_DATA typed_c = Decode("c")[0];
  // A terminal's control byte says nothing of the side, and the decoder reports the left key. The
  // match must therefore accept a registration for the right one.
  const EFI_KEY_DATA ctrl_c =
      key(SCAN_NULL, u'c', EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED);
  const EFI_KEY_DATA ctrl_upper_s = key(SCAN_NULL, u'S', EFI_SHIFT_STATE_VALID | kCtrl);
  EXPECT_TRUE(terminal::KeyMatchesRegistration(typed_ctrl_c, ctrl_c));
  // The byte of a control letter is the letter's low five bits, so 0x13 stands for S in either
  // case and matches a registration in capitals too.
  EXPECT_TRUE(terminal::KeyMatchesRegistration(Decode("\x13")[0], ctrl_upper_s));
  EXPECT_FALSE(terminal::KeyMatchesRegistration(typed_c, ctrl_c));
  EXPECT_TRUE(terminal::KeyMatchesRegistration(typed_c, key(SCAN_NULL, u'c', 0)));
  // A registration without a shift state takes the key with any modifiers, as a keyboard's would.
  EXPECT_TRUE(terminal::KeyMatchesRegistration(typed_ctrl_c, key(SCAN_NULL, u'c', 0)));
  // The raw control character can also be registered as it is, without its letter.
  EXPECT_TRUE(terminal::KeyMatchesRegistration(typed_ctrl_c, key(SCAN_NULL, 0x03, 0)));
}

}  // namespace
