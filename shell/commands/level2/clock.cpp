// date, time and timezone: the real-time clock through the runtime services. Every part of a
// date or time is checked against its field before the clock is set.
#include "base/services.h"
#include "shell/commands/level2/level2.h"
#include "shell/commands/level2/level2_messages.h"
#include "shell/commands/level2/time_zone.h"
#include "shell/lib/number_text.h"

namespace {

constexpr WideView kStandardFormat = u"-sfo";
constexpr WideView kDaylight = u"-d";
constexpr WideView kZone = u"-tz";
constexpr WideView kList = u"-l";
constexpr WideView kFull = u"-f";
constexpr WideView kSet = u"-s";

constexpr CommandOptionSpec kDateOptions[] = {{kStandardFormat, OptionFlag}};
constexpr CommandOptionSpec kTimeOptions[] = {{kDaylight, OptionValue}, {kZone, OptionValue}};
constexpr CommandOptionSpec kTimezoneOptions[] = {
    {kList, OptionFlag}, {kFull, OptionFlag}, {kSet, OptionTimeValue}};

constexpr INT16 kLocal = EFI_UNSPECIFIED_TIMEZONE;

// The table's zones, in the order their texts (messages 62 to 97) are listed.
constexpr INT16 kZones[] = {720,  660,  600,  540,  480,  420,  360,  300,  270,
                            240,  210,  180,  120,  60,   0,    -60,  -120, -180,
                            -210, -240, -270, -300, -330, -345, -360, -390, -420,
                            -480, -540, -570, -600, -660, -720, -780, -840, kLocal};

std::optional<Level2> ZoneText(INT16 zone) {
  for (size_t index = 0; index < std::size(kZones); ++index) {
    if (kZones[index] == zone) {
      return static_cast<Level2>(static_cast<UINT16>(Level2::kZoneFirst) + index);
    }
  }
  return std::nullopt;
}

Result<EFI_TIME> ReadClock() {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  if (runtime == nullptr || runtime->GetTime == nullptr) return Failure(EFI_UNSUPPORTED);
  EFI_TIME time{};
  TRY_STATUS(runtime->GetTime(&time, nullptr));
  return time;
}

Result<> WriteClock(EFI_TIME& time) {
  EFI_RUNTIME_SERVICES* runtime = TheRuntimeServices();
  if (runtime == nullptr || runtime->SetTime == nullptr) return Failure(EFI_UNSUPPORTED);
  return FromStatus(runtime->SetTime(&time));
}

// The parts of a word split at the separator; an empty part is none.
struct Parts {
  std::optional<WideView> part[3];
};

Parts SplitParts(WideView text, CHAR16 separator) {
  Parts parts;
  for (size_t index = 0; index < 3; ++index) {
    const size_t end = text.find(separator);
    const WideView piece = text.substr(0, end);
    if (!piece.empty()) parts.part[index] = piece;
    if (end == WideView::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// A part as its field holds it; a number that does not fit is refused, not cut.
template <typename Field>
Result<Field> Fit(WideView part) {
  const UINT64 value = NumberFromText(part);
  if (value > static_cast<UINT64>(static_cast<Field>(~Field{0}))) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  return static_cast<Field>(value);
}

void PrintClockFailure(WideView command, EFI_STATUS status) {
  (void)Print(Level2::kFunctionFailed, command, u"gRT->GetTime", status);
}

Result<> SetDate(EFI_TIME time, WideView word) {
  const Parts parts = SplitParts(word, u'/');
  time.Month = 0xFF;
  time.Day = 0xFF;
  time.Year = 0xFFFF;
  if (parts.part[0]) time.Month = TRY(Fit<UINT8>(*parts.part[0]));
  if (parts.part[1]) time.Day = TRY(Fit<UINT8>(*parts.part[1]));
  if (parts.part[2]) {
    UINT16 year = TRY(Fit<UINT16>(*parts.part[2]));
    if (year < 100) year = static_cast<UINT16>(year > 97 ? 1900 + year : 2000 + year);
    time.Year = year;
  }
  return WriteClock(time);
}

SHELL_STATUS RunDate(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  auto word = arguments.GetPositionalValue(1);
  if (!word) {
    auto time = ReadClock();
    if (!time) {
      PrintClockFailure(context.Name, time.error());
      return SHELL_DEVICE_ERROR;
    }
    if (arguments.HasOption(kStandardFormat)) {
      (void)Print(Level2::kShellCommand, context.Name);
      (void)Print(Level2::kDateRow, time->Day, time->Month, time->Year);
    } else {
      (void)Print(Level2::kDate, time->Month, time->Day, time->Year);
    }
    return SHELL_SUCCESS;
  }
  bool set = false;
  if (IsNumberWithSeparators(*word, u'/', 2, 2, false)) {
    auto time = ReadClock();
    if (!time) PrintClockFailure(context.Name, time.error());
    set = time && SetDate(*time, *word);
  }
  if (!set) {
    (void)Print(Level2::kInvalidArgument, context.Name, *word);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

void ShowTime(const EFI_TIME& time) {
  if (time.TimeZone == kLocal) {
    (void)Print(Level2::kLocalTime, time.Hour, time.Minute, time.Second);
    return;
  }
  const INT32 zone = time.TimeZone < 0 ? -time.TimeZone : time.TimeZone;
  (void)Print(Level2::kTimeWithZone, time.Hour, time.Minute, time.Second,
              time.TimeZone > 0 ? u"-" : u"+", zone / 60, zone % 60);
}

void ShowDaylight(const EFI_TIME& time) {
  constexpr Level2 kLines[] = {Level2::kDstNotAffected, Level2::kDstAffected, Level2::kDstAdjusted,
                               Level2::kDstAffectedAndAdjusted};
  if (time.Daylight < std::size(kLines)) {
    (void)Print(kLines[time.Daylight]);
  } else {
    (void)Print(Level2::kIncorrectValue, u"time", u"gRT->GetTime", u"TheTime.Daylight",
                time.Daylight);
  }
}

// "-tz": "_local", "-n" (stored as n) or "n" and "+n" (stored as -n).
std::optional<INT16> ZoneOption(WideView value, const TextCollation& collation) {
  if (collation.SameNoCase(value, u"_local")) return kLocal;
  const bool negative = !value.empty() && value[0] == u'-';
  if (!value.empty() && (value[0] == u'-' || value[0] == u'+')) value.remove_prefix(1);
  auto minutes = ParseNumberText(value, {});
  if (!minutes || *minutes > 1440) return std::nullopt;
  const INT16 zone = static_cast<INT16>(*minutes);
  return negative ? zone : static_cast<INT16>(-zone);
}

Result<> SetTimeOfDay(EFI_TIME& time, WideView word) {
  const Parts parts = SplitParts(word, u':');
  time.Hour = 0xFF;
  time.Minute = 0xFF;
  if (parts.part[0]) time.Hour = TRY(Fit<UINT8>(*parts.part[0]));
  if (parts.part[1]) time.Minute = TRY(Fit<UINT8>(*parts.part[1]));
  time.Second = parts.part[2] ? TRY(Fit<UINT8>(*parts.part[2])) : UINT8{0};
  return {};
}

SHELL_STATUS RunTime(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  auto now = ReadClock();
  if (!now) {
    PrintClockFailure(context.Name, now.error());
    return SHELL_DEVICE_ERROR;
  }
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  if (arguments.CountPositionalValues() > 2) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  auto word = arguments.GetPositionalValue(1);
  const bool daylight_asked =
      arguments.HasOption(kDaylight) && !arguments.GetOptionValue(kDaylight);
  if ((!word && !arguments.HasOption(kZone) && !arguments.HasOption(kDaylight)) || daylight_asked) {
    ShowTime(*now);
    if (daylight_asked) {
      ShowDaylight(*now);
    } else {
      (void)Print(Level2::kNewLine);
    }
    return SHELL_SUCCESS;
  }
  std::optional<INT16> zone;
  bool bad_zone = false;
  if (auto value = arguments.GetOptionValue(kZone)) {
    zone = ZoneOption(*value, context.Shell.Collation());
    if (!zone) {
      (void)Print(Level2::kBadValueForFlag, context.Name, *value, kZone);
      bad_zone = true;
    }
  }
  std::optional<UINT8> daylight;
  if (auto value = arguments.GetOptionValue(kDaylight)) {
    const UINT64 number = NumberFromText(*value);
    if ((*value)[0] == u'-' || (number != 0 && number != 1 && number != 3)) {
      (void)Print(Level2::kBadValueForFlag, context.Name, *value, kDaylight);
      return SHELL_INVALID_PARAMETER;
    }
    daylight = static_cast<UINT8>(number);
  }
  if (bad_zone) return SHELL_INVALID_PARAMETER;
  if (word && !IsNumberWithSeparators(*word, u':', 2, 1, false)) {
    (void)Print(Level2::kInvalidArgument, context.Name, *word);
    return SHELL_INVALID_PARAMETER;
  }
  auto time = ReadClock();
  if (!time) {
    PrintClockFailure(context.Name, time.error());
    return SHELL_DEVICE_ERROR;
  }
  bool set = !word || SetTimeOfDay(*time, *word).has_value();
  if (zone) time->TimeZone = *zone;
  if (daylight) time->Daylight = *daylight;
  set = set && WriteClock(*time).has_value();
  if (!set) {
    (void)Print(Level2::kInvalidArgument, context.Name, word.value_or(WideView(u"")));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// "hh:mm" is east of UTC and stored negative; "-hh:mm" is stored as it reads.
std::optional<INT16> ZoneOfText(WideView text) {
  if (!IsNumberWithSeparators(text, u':', 1, 1, true)) return std::nullopt;
  const bool negative = text[0] == u'-';
  if (negative) text.remove_prefix(1);
  const size_t colon = text.find(u':');
  const UINT64 hours = NumberFromText(text.substr(0, colon));
  const UINT64 minutes = NumberFromText(text.substr(colon + 1));
  if (hours > 24 || minutes > 59) return std::nullopt;
  const INT32 total = static_cast<INT32>(hours * 60 + minutes);
  if (negative) return static_cast<INT16>(total);
  return static_cast<INT16>(hours == 0 ? static_cast<INT32>(minutes) : -total);
}

SHELL_STATUS SetZone(CommandContext& context, WideView value) {
  std::optional<INT16> zone;
  if (context.Shell.Collation().SameNoCase(value, u"_local")) {
    zone = kLocal;
  } else {
    zone = ZoneOfText(value);
    if (zone && !ZoneText(*zone)) zone.reset();
  }
  bool set = false;
  if (zone) {
    auto time = ReadClock();
    if (!time) {
      (void)Print(Level2::kFunctionFailed, context.Name, u"gRT->GetTime", time.error());
    } else {
      time->TimeZone = *zone;
      set = WriteClock(*time).has_value();
    }
  }
  if (!set) {
    (void)Print(Level2::kInvalidArgument, context.Name, value);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunTimezone(CommandContext& context) {
  const ParsedArguments& arguments = context.Arguments;
  if (arguments.CountPositionalValues() > 1) {
    (void)Print(Level2::kTooManyArguments, context.Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (arguments.HasOption(u"-?")) return SHELL_SUCCESS;
  const bool full = arguments.HasOption(kFull);
  if (arguments.HasOption(kSet)) {
    if (arguments.HasOption(kList) || full) {
      (void)Print(Level2::kInvalidArgument, context.Name, u"-l or -f");
      return SHELL_INVALID_PARAMETER;
    }
    auto value = arguments.GetOptionValue(kSet);
    if (!value) {
      (void)Print(Level2::kMissingFlagValue, context.Name, kSet);
      return SHELL_INVALID_PARAMETER;
    }
    return SetZone(context, *value);
  }
  if (arguments.HasOption(kList)) {
    for (INT16 zone : kZones) (void)Print(*ZoneText(zone));
    return SHELL_SUCCESS;
  }
  auto time = ReadClock();
  if (!time) {
    (void)Print(Level2::kFunctionFailed, context.Name, u"gRT->GetTime", time.error());
    return SHELL_DEVICE_ERROR;
  }
  const INT16 zone = time->TimeZone;
  if (zone == kLocal) {
    if (full) {
      (void)Print(*ZoneText(kLocal));
    } else {
      (void)Print(Level2::kLocalZone);
    }
    return SHELL_SUCCESS;
  }
  const auto text = ZoneText(zone);
  if (text && full) {
    (void)Print(*text);
    return SHELL_SUCCESS;
  }
  const INT32 minutes = zone < 0 ? -zone : zone;
  (void)Print(Level2::kZone, zone > 0 ? u"-" : u"+", minutes / 60, minutes % 60);
  if (!text && full) (void)Print(Level2::kNoZoneInformation);
  return SHELL_SUCCESS;
}

}  // namespace

constinit const CommandSpec kDateCommand = {.Name = u"date",
                                            .Options = kDateOptions,
                                            .AllowNumbers = false,
                                            .UnknownOption = PrintLevel2Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunDate};
constinit const CommandSpec kTimeCommand = {.Name = u"time",
                                            .Options = kTimeOptions,
                                            .AllowNumbers = true,
                                            .UnknownOption = PrintLevel2Unknown,
                                            .ParseFailed = OutOfResourcesOnParseFailure,
                                            .Run = RunTime};
constinit const CommandSpec kTimezoneCommand = {.Name = u"timezone",
                                                .Options = kTimezoneOptions,
                                                .AllowNumbers = true,
                                                .UnknownOption = PrintLevel2Unknown,
                                                .ParseFailed = OutOfResourcesOnParseFailure,
                                                .Run = RunTimezone};
