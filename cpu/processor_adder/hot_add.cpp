#include "cpu/processor_adder/hot_add.h"

#include <cstring>

namespace hot_add {
namespace {

// The gate is the one word that the BSP and the processor let through both change; a locked
// 8-byte exchange on both sides keeps either from seeing half of it.
bool ExchangeGate(volatile HOTADD_SMI_CONTEXT& context, UINT64 expected, UINT64 desired) {
  return __atomic_compare_exchange_n(const_cast<UINT64*>(&context.ApicIdGate), &expected, desired,
                                     false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

Result<UINT32> ListCapacity(UINT32 array_length) {
  if (array_length == 1) return Failure(EFI_UNSUPPORTED);
  if (array_length == 0 || UINT64{array_length - 1} * sizeof(UINT32) > 0xFFFFFFFF) {
    return Failure(EFI_BAD_BUFFER_SIZE);
  }
  return array_length - 1;
}

Result<> CheckRegisterBlock(HotAddHardware& hardware) {
  TRY(hardware.Out32(kSelectorPort, 0));
  TRY(hardware.Out32(kSelectorPort, 0));
  TRY(hardware.Out8(kCommandPort, kCommandNextWithEvent));
  if (TRY(hardware.In32(kCommandData2Port)) != 0) return Failure(EFI_NOT_FOUND);
  return {};
}

Result<HotAdder::Events> HotAdder::CollectEvents() {
  Events found;
  UINT32 selector = 0;
  do {
    TRY(hardware_.Out32(kSelectorPort, selector));
    TRY(hardware_.Out8(kCommandPort, kCommandNextWithEvent));
    const UINT32 next = TRY(hardware_.In32(kCommandDataPort));
    // The search wrapped around: every event at or after the selector was seen.
    if (next < selector) break;
    const uint8_t status = TRY(hardware_.In8(kStatusPort));
    std::span<UINT32> list;
    size_t* count = nullptr;
    if ((status & kStatusInsert) != 0) {
      if ((status & kStatusEnabled) == 0 || (status & kStatusRemove) != 0) {
        return Failure(EFI_DEVICE_ERROR);
      }
      list = plugged_;
      count = &found.plugged;
    } else if ((status & kStatusRemove) != 0) {
      list = unplugged_;
      count = &found.unplugged;
    } else {
      break;
    }
    if (*count == list.size()) return Failure(EFI_BUFFER_TOO_SMALL);
    TRY(hardware_.Out8(kCommandPort, kCommandGetApicId));
    list[(*count)++] = TRY(hardware_.In32(kCommandDataPort));
    selector = next + 1;
  } while (selector < table_.Slots());
  return found;
}

void HotAdder::Start(UINT32 apic_id) {
  // The SMI waits while the processor waits for its start-up; it is taken at the first
  // instruction of the pen.
  hardware_.SendIpi(apic_id, cpu::kIpiSmi);
  const uint32_t startup = cpu::kIpiStartup | (pen_address_ >> EFI_PAGE_SHIFT);
  hardware_.SendIpi(apic_id, cpu::kIpiInit);
  hardware_.Stall(kInitToStartupUs);
  hardware_.SendIpi(apic_id, startup);
  if (!hardware_.IsAmd()) {
    hardware_.Stall(kStartupToStartupUs);
    hardware_.SendIpi(apic_id, startup);
  }
}

// The emulator's INIT may drop the SMI sent before it: the processor then reaches the pen with
// its default SMBASE, and one more SMI relocates it there. The pen sets its flag again each time
// it leaves its halt, so the flag says the processor has left SMM before the next one starts:
// the default save state is one for all of them.
void HotAdder::WaitUntilParked(UINT32 apic_id) {
  bool resent = false;
  for (;;) {
    const bool parked = PenFlag() != 0;
    if (context_.AboutToLeave != 0) break;
    if (parked && !resent) {
      PenFlag() = 0;
      hardware_.SendIpi(apic_id, cpu::kIpiSmi);
      resent = true;
    }
    hardware_.Pause();
  }
  while (PenFlag() == 0) hardware_.Pause();
}

Result<> HotAdder::Add(UINT32 apic_id, UINT32 slot) {
  table_.SetApicId(slot, apic_id);
  context_.AboutToLeave = 0;
  PenFlag() = 0;
  Start(apic_id);
  context_.NewSmbase = table_.SmBase(slot);
  if (!ExchangeGate(context_, kGateClosed, apic_id)) {
    table_.FreeSlot(slot);
    return Failure(EFI_ACCESS_DENIED);
  }
  WaitUntilParked(apic_id);
  if (const EFI_STATUS status = hardware_.RegisterCpu(apic_id); EFI_ERROR(status)) {
    table_.FreeSlot(slot);
    return Failure(status);
  }
  return {};
}

Result<EFI_STATUS> HotAdder::HandleSmi() {
  if (TRY(hardware_.In8(kApmControlPort)) != kHotAddCommand) {
    return EFI_WARN_INTERRUPT_SOURCE_QUIESCED;
  }
  if (table_.Slots() <= 1) return Failure(EFI_UNSUPPORTED);
  const Events events = TRY(CollectEvents());
  // Processors are never taken away from SMM's list.
  if (events.unplugged != 0) return Failure(EFI_UNSUPPORTED);
  if (pen_page_.size() != EFI_PAGE_SIZE || pen_.size() > kPenFlagOffset) {
    return Failure(EFI_BUFFER_TOO_SMALL);
  }
  std::memcpy(pen_page_.data(), pen_.data(), pen_.size());

  UINT32 hint = 0;
  for (const UINT32 apic_id : plugged_.first(events.plugged)) {
    if (table_.SlotOf(apic_id)) continue;
    const auto slot = table_.FreeSlotFrom(hint);
    if (!slot) return Failure(EFI_OUT_OF_RESOURCES);
    TRY(Add(apic_id, *slot));
    hint = *slot + 1;
  }
  return EFI_SUCCESS;
}

}  // namespace hot_add
