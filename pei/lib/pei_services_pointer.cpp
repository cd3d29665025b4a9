#include "pei/lib/pei_services_pointer.h"

#include <cstring>

#include "base/hardware.h"

namespace pei {
namespace {

uint8_t* ServicesSlot() {
  const uintptr_t base = hw::ReadIdtr().base;
  if (base < sizeof(uintptr_t)) return nullptr;
  return static_cast<uint8_t*>(hw::PhysicalPointer(base - sizeof(uintptr_t)));
}

}  // namespace

uintptr_t LoadPeiServicesTable() {
  uintptr_t services = 0;
  if (uint8_t* slot = ServicesSlot()) std::memcpy(&services, slot, sizeof(services));
  return services;
}

void StorePeiServicesTable(uintptr_t services) {
  if (uint8_t* slot = ServicesSlot()) std::memcpy(slot, &services, sizeof(services));
}

}  // namespace pei
