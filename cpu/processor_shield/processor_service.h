// SMM_PROCESSOR_SERVICE_PROTOCOL over ProcessorShield's processor list and the hot-plug table.
#pragma once

#include "base/result.h"
#include "cpu/lib/smm_processor_service.h"
#include "cpu/processor_shield/processor_shield.h"

namespace shield {

// `hotplug_table` is the table's address, whose APIC ids the service keeps in step.
Result<> InstallProcessorService(ProcessorShield& shield, UINT64 hotplug_table);

}  // namespace shield
