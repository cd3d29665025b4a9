// A message through the SMM mailbox, with the SMI entered at the write that raises it, later, or
// never.
#include "pei/lib/smm_mailbox.h"

#include <gtest/gtest.h>

#include "tests/host/sim/machine.h"

namespace {

constexpr uint16_t kApmControlPort = 0xB2;
constexpr UINT64 kBuffer = 0x7F000;

enum class Entry { kAtTheWrite, kAtTheNextPause, kNever };

// The APM control port, and the core as far as the mailbox sees it: it empties the address and
// answers with its status and a size of its own.
class ApmSmi : public sim::PortDevice {
 public:
  ApmSmi(sim::Machine& machine, smm::SmmMailbox& mailbox, Entry entry)
      : mailbox_(mailbox), entry_(entry) {
    machine.MapPorts(kApmControlPort, 1, *this);
    machine.on_idle = [this] {
      ++pauses;
      if (pending_) TakeSmi();
    };
  }
  uint32_t ReadPort(uint16_t, int) override { return 0xFF; }
  void WritePort(uint16_t, int, uint32_t) override {
    if (entry_ == Entry::kAtTheWrite) TakeSmi();
    pending_ = entry_ == Entry::kAtTheNextPause;
  }

  UINT64 taken_buffer = 0;
  UINT64 taken_size = 0;
  int pauses = 0;

 private:
  void TakeSmi() {
    pending_ = false;
    taken_buffer = mailbox_.buffer;
    taken_size = mailbox_.size;
    mailbox_.buffer = 0;
    mailbox_.size = 0x30;
    mailbox_.status = EFI_ACCESS_DENIED;
  }

  smm::SmmMailbox& mailbox_;
  Entry entry_;
  bool pending_ = false;
};

TEST(SmmMailbox, TheAnswerIsTheCoresWhenAndOnlyWhenAnSmiTookTheMessage) {
  for (const Entry entry : {Entry::kAtTheWrite, Entry::kAtTheNextPause, Entry::kNever}) {
    SCOPED_TRACE(static_cast<int>(entry));
    sim::ScopedMachine machine;
    smm::SmmMailbox mailbox = {};
    ApmSmi smi(*machine, mailbox, entry);
    const auto answer =
        smm::SendMessage(mailbox, kBuffer, 0x40, [] { hw::Out8(kApmControlPort, 0x2B); });
    EXPECT_EQ(mailbox.buffer, 0u);
    if (entry == Entry::kNever) {
      EXPECT_EQ(answer.error(), EFI_NOT_STARTED);
      EXPECT_GT(smi.pauses, 1);  // waited, and then gave up
      continue;
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, EFI_ACCESS_DENIED);
    EXPECT_EQ(answer->size, 0x30u);
    EXPECT_EQ(smi.taken_buffer, kBuffer);
    EXPECT_EQ(smi.taken_size, 0x40u);
  }
}

}  // namespace
