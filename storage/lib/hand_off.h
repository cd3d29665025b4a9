// What the early phase leaves the variable service in HOBs: the fault-tolerant write that
// CrashSafeEarly found interrupted, and the variable store that KnobStoreEarly built from the
// build's default store. The SMM service, the runtime driver and the host tests read them from a
// HOB list through this one reader.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "storage/lib/journal_format.h"

namespace nv {

struct ServiceSetup;

// The interrupted write of the HOB CrashSafeEarly leaves, when there is one.
std::optional<InterruptedWrite> InterruptedWriteFromHobs(ByteView hob_list);

// The hand-off store for a flash store of the authenticated layout or not: the HOB named by the
// flash store's signature and, for the authenticated layout without one, the HOB named by the
// plain signature. Empty when there is none.
ByteView HandOffStoreFromHobs(ByteView hob_list, bool authenticated);

// Completes a setup whose region and spare are set with what the HOBs hand over. The interrupted
// write is taken only while the fault-tolerant write has not started (`journal_recovered`
// false): once it has, the flash is whole again and the spare no longer holds the new image.
// The hand-off store is the one for the layout of the flash store as its readers will see it,
// with the range of the interrupted write taken from the spare.
void TakeHandOff(ByteView hob_list, bool journal_recovered, ServiceSetup& setup);

}  // namespace nv
