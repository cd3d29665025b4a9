// The deferred procedure call service on the real DXE core: the order and priority in which
// queued procedures run, and procedures that queue others.
#include "platform/net/dpc.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/host/dxe_core/core_fixture.h"

namespace {

class Dpc : public CoreTest {
 protected:
  struct Call {
    Dpc* test;
    char name;
    EFI_TPL queue_after_at = 0;  // non-zero: queues `follower` at this priority when it runs
  };

  static void EFIAPI Record(void* context) {
    auto* call = static_cast<Call*>(context);
    Dpc& test = *call->test;
    // The priority it runs at: the one a raise to high level gives back.
    const EFI_TPL now = test.bs_->RaiseTPL(TPL_HIGH_LEVEL);
    test.bs_->RestoreTPL(now);
    test.log_ += call->name;
    test.log_ += static_cast<char>('0' + now / 4);
    if (call->queue_after_at != 0) {
      EXPECT_EQ(test.dpc_->QueueDpc(test.dpc_, call->queue_after_at, Record, &test.follower_),
                EFI_SUCCESS);
    }
  }

  EFI_STATUS Queue(EFI_TPL tpl, Call& call) { return dpc_->QueueDpc(dpc_, tpl, Record, &call); }

  net::DeferredCalls service_{bs_};
  EFI_DPC_PROTOCOL* dpc_ = service_.Protocol();
  std::string log_;
  Call follower_{this, 'z'};
};

TEST_F(Dpc, ProceduresRunFromTheHighestPriorityDownEachInTheOrderQueued) {
  Call a{this, 'a'}, b{this, 'b'}, c{this, 'c'};
  ASSERT_EQ(Queue(TPL_CALLBACK, a), EFI_SUCCESS);
  ASSERT_EQ(Queue(TPL_NOTIFY, b), EFI_SUCCESS);
  ASSERT_EQ(Queue(TPL_CALLBACK, c), EFI_SUCCESS);
  EXPECT_EQ(dpc_->DispatchDpc(dpc_), EFI_SUCCESS);
  EXPECT_EQ(log_, "b4a2c2");  // each at its own priority
  EXPECT_EQ(dpc_->DispatchDpc(dpc_), EFI_NOT_FOUND);
}

TEST_F(Dpc, ADispatchAboveAProceduresPriorityLeavesItQueued) {
  Call a{this, 'a'}, b{this, 'b'};
  ASSERT_EQ(Queue(TPL_CALLBACK, a), EFI_SUCCESS);
  ASSERT_EQ(Queue(TPL_NOTIFY, b), EFI_SUCCESS);
  const EFI_TPL old = bs_->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(dpc_->DispatchDpc(dpc_), EFI_SUCCESS);
  bs_->RestoreTPL(old);
  EXPECT_EQ(log_, "b4");
  EXPECT_EQ(dpc_->DispatchDpc(dpc_), EFI_SUCCESS);
  EXPECT_EQ(log_, "b4a2");
}

TEST_F(Dpc, AProcedureMayQueueAnotherThatRunsInTheSameDispatch) {
  Call a{this, 'a', TPL_CALLBACK};
  ASSERT_EQ(Queue(TPL_CALLBACK, a), EFI_SUCCESS);
  EXPECT_EQ(dpc_->DispatchDpc(dpc_), EFI_SUCCESS);
  EXPECT_EQ(log_, "a2z2");
}

TEST_F(Dpc, BadArgumentsAreRefused) {
  Call a{this, 'a'};
  EXPECT_EQ(dpc_->QueueDpc(dpc_, TPL_CALLBACK, nullptr, &a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dpc_->QueueDpc(dpc_, TPL_HIGH_LEVEL + 1, Record, &a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(dpc_->DispatchDpc(dpc_), EFI_NOT_FOUND);
}

}  // namespace
