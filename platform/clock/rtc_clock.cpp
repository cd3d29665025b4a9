#include "platform/clock/rtc_clock.h"

#include "base/hardware.h"

namespace rtc {
namespace {

constexpr uint16_t kCmosIndex = 0x70;
constexpr uint16_t kCmosData = 0x71;
// Keep the NMI mask bit as the chipset's default leaves it: clear.
constexpr uint8_t kIndexMask = 0x7F;

constexpr uint8_t kSeconds = 0x00;
constexpr uint8_t kMinutes = 0x02;
constexpr uint8_t kHours = 0x04;
constexpr uint8_t kDay = 0x07;
constexpr uint8_t kMonth = 0x08;
constexpr uint8_t kYear = 0x09;
constexpr uint8_t kStatusA = 0x0A;
constexpr uint8_t kStatusB = 0x0B;
constexpr uint8_t kStatusD = 0x0D;
constexpr uint8_t kCentury = 0x32;

constexpr uint8_t kUpdateInProgress = 0x80;
constexpr uint8_t kHoldUpdates = 0x80;
constexpr uint8_t kBinaryMode = 0x04;
constexpr uint8_t k24HourMode = 0x02;
constexpr uint8_t kPm = 0x80;
constexpr uint8_t kValidRam = 0x80;

constexpr int kUpdateWaitPolls = 100000;
constexpr UINT32 kResolutionHertz = 1;
constexpr UINT32 kAccuracyPartsPerBillion = 50'000'000;

uint8_t ReadCmos(uint8_t index) {
  hw::Out8(kCmosIndex, index & kIndexMask);
  return hw::In8(kCmosData);
}

void WriteCmos(uint8_t index, uint8_t value) {
  hw::Out8(kCmosIndex, index & kIndexMask);
  hw::Out8(kCmosData, value);
}

uint8_t FromBcd(uint8_t value) { return static_cast<uint8_t>((value >> 4) * 10 + (value & 0xF)); }
uint8_t ToBcd(uint8_t value) { return static_cast<uint8_t>(((value / 10) << 4) | (value % 10)); }

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool WaitForStableRegisters() {
  for (int poll = 0; poll < kUpdateWaitPolls; ++poll) {
    if ((ReadCmos(kStatusA) & kUpdateInProgress) == 0) return true;
    hw::CpuPause();
  }
  return false;
}

}  // namespace

bool IsValidTime(const EFI_TIME& time) {
  constexpr INT16 kMaxTimeZone = 1440;
  if (time.Year < 1900 || time.Year > 9999 || time.Month < 1 || time.Month > 12) return false;
  if (time.Day < 1 || time.Day > DaysInMonth(time.Year, time.Month)) return false;
  if (time.Hour > 23 || time.Minute > 59 || time.Second > 59 || time.Nanosecond > 999999999) {
    return false;
  }
  if (time.TimeZone != EFI_UNSPECIFIED_TIMEZONE &&
      (time.TimeZone < -kMaxTimeZone || time.TimeZone > kMaxTimeZone)) {
    return false;
  }
  return (time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

EFI_STATUS RtcClock::GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities,
                             const Settings& settings) {
  if (time == nullptr) return EFI_INVALID_PARAMETER;
  if ((ReadCmos(kStatusD) & kValidRam) == 0 || !WaitForStableRegisters()) return EFI_DEVICE_ERROR;
  // Read twice until both reads agree, so an update between the registers cannot tear the time.
  uint8_t registers[7], again[7];
  constexpr uint8_t kIndices[7] = {kSeconds, kMinutes, kHours, kDay, kMonth, kYear, kCentury};
  for (int attempt = 0;; ++attempt) {
    for (int i = 0; i < 7; ++i) registers[i] = ReadCmos(kIndices[i]);
    if (!WaitForStableRegisters()) return EFI_DEVICE_ERROR;
    for (int i = 0; i < 7; ++i) again[i] = ReadCmos(kIndices[i]);
    bool same = true;
    for (int i = 0; i < 7; ++i) same = same && registers[i] == again[i];
    if (same) break;
    if (attempt == 3) return EFI_DEVICE_ERROR;
  }
  const uint8_t status_b = ReadCmos(kStatusB);
  const bool binary = (status_b & kBinaryMode) != 0;
  auto decode = [binary](uint8_t value) { return binary ? value : FromBcd(value); };
  uint8_t hour = registers[2];
  const bool pm = (status_b & k24HourMode) == 0 && (hour & kPm) != 0;
  hour = decode(static_cast<uint8_t>(hour & ~kPm));
  if ((status_b & k24HourMode) == 0) hour = static_cast<uint8_t>(hour % 12 + (pm ? 12 : 0));
  EFI_TIME read{};
  read.Second = decode(registers[0]);
  read.Minute = decode(registers[1]);
  read.Hour = hour;
  read.Day = decode(registers[3]);
  read.Month = decode(registers[4]);
  read.Year = static_cast<UINT16>(decode(registers[6]) * 100 + decode(registers[5]));
  read.TimeZone = settings.time_zone;
  read.Daylight = settings.daylight;
  if (!IsValidTime(read)) return EFI_DEVICE_ERROR;
  *time = read;
  if (capabilities != nullptr) {
    capabilities->Resolution = kResolutionHertz;
    capabilities->Accuracy = kAccuracyPartsPerBillion;
    capabilities->SetsToZero = FALSE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RtcClock::SetTime(const EFI_TIME* time, Settings& settings) {
  if (time == nullptr || !IsValidTime(*time)) return EFI_INVALID_PARAMETER;
  if (!WaitForStableRegisters()) return EFI_DEVICE_ERROR;
  const uint8_t status_b = ReadCmos(kStatusB);
  const bool binary = (status_b & kBinaryMode) != 0;
  auto encode = [binary](unsigned value) {
    return binary ? static_cast<uint8_t>(value) : ToBcd(static_cast<uint8_t>(value));
  };
  uint8_t hour = encode(time->Hour);
  if ((status_b & k24HourMode) == 0) {
    const unsigned twelve = time->Hour % 12 == 0 ? 12 : time->Hour % 12;
    hour = static_cast<uint8_t>(encode(twelve) | (time->Hour >= 12 ? kPm : 0));
  }
  // Hold the clock still while its registers change.
  WriteCmos(kStatusB, status_b | kHoldUpdates);
  WriteCmos(kSeconds, encode(time->Second));
  WriteCmos(kMinutes, encode(time->Minute));
  WriteCmos(kHours, hour);
  WriteCmos(kDay, encode(time->Day));
  WriteCmos(kMonth, encode(time->Month));
  WriteCmos(kYear, encode(time->Year % 100));
  WriteCmos(kCentury, encode(time->Year / 100));
  WriteCmos(kStatusB, status_b & ~kHoldUpdates);
  settings.time_zone = time->TimeZone;
  settings.daylight = time->Daylight;
  return EFI_SUCCESS;
}

}  // namespace rtc
