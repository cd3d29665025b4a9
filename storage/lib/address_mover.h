// The step that keeps the engine usable after SetVirtualAddressMap. The runtime driver builds
// the engine's objects at start, in runtime memory that the operating system maps elsewhere
// later; image relocation moves only what the image held when it was loaded. So each object
// that the driver keeps hands every address it holds to an AddressMover: the pointers to other
// objects and buffers, the views, the flash's mapping, and the object's own virtual-table
// pointer, which its constructor wrote at run time.
//
// The mover runs while the old addresses still work and before the new ones do: an object moves
// what it points to first and the pointer after, and nothing is called in between.
#pragma once

#include <cstring>
#include <type_traits>

#include "base/bytes.h"

namespace nv {

class AddressMover {
 public:
  // The new address of `address`; null stays null.
  virtual void* Moved(void* address) const = 0;

  template <typename T>
  void operator()(T*& pointer) const {
    pointer = static_cast<T*>(Moved(const_cast<void*>(static_cast<const volatile void*>(pointer))));
  }

  template <typename T>
  void operator()(std::span<T>& view) const {
    T* data = view.data();
    (*this)(data);
    view = std::span<T>(data, view.size());
  }

  // An address kept as a number (a device's mapping).
  void operator()(UINT64& address) const {
    address = reinterpret_cast<uintptr_t>(Moved(reinterpret_cast<void*>(address)));
  }

  // The virtual-table pointer of an object whose class has one base chain: it comes first in
  // the object, under the ABI both builds use.
  template <typename T>
  void Vtable(T& object) const {
    static_assert(std::is_polymorphic_v<T>);
    void* table = nullptr;
    std::memcpy(&table, static_cast<void*>(&object), sizeof(table));
    table = Moved(table);
    std::memcpy(static_cast<void*>(&object), &table, sizeof(table));
  }

 protected:
  ~AddressMover() = default;
};

}  // namespace nv
