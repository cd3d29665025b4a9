// The adapter between a protocol's C function table and the C++ class behind it.
//
// A protocol instance holds the table the callers see and a pointer to its owner. The table's
// entries are filled with Thunk<&Class::Method>{}: a generated function of exactly the table's
// type that finds the owner from `This` and calls the member with the remaining arguments. A
// member may return the C type itself or a Result<>, which becomes its status. So no member ever
// casts `This` by hand.
//
//   class BlockDevice {
//     Result<> ReadBlocks(UINT32 media_id, EFI_LBA lba, UINTN size, void* buffer);
//     ProtocolInstance<EFI_BLOCK_IO_PROTOCOL> block_io_{this, {
//         .Revision = kBlockIoRevision, .ReadBlocks = Thunk<&BlockDevice::ReadBlocks>{}, ...}};
//   };
#pragma once

#include <type_traits>

#include "base/result.h"

template <typename Interface>
struct ProtocolInstance {
  Interface table;  // first: `This` points here
  void* owner;

  template <typename Owner>
  ProtocolInstance(Owner* owner_object, const Interface& interface)
      : table(interface), owner(owner_object) {}

  Interface* get() { return &table; }
};

namespace protocol_detail {

template <typename T>
T ToCResult(T value) {
  return value;
}
inline EFI_STATUS ToCResult(const Result<>& result) { return StatusOf(result); }

template <auto Method>
struct MemberTraits;
template <typename Class, typename Return, typename... Args, Return (Class::*Method)(Args...)>
struct MemberTraits<Method> {
  using Owner = Class;
};

template <auto Method, typename FunctionPointer>
struct ThunkFor;

template <auto Method, typename Return, typename This, typename... Args>
struct ThunkFor<Method, Return(EFIAPI*)(This, Args...)> {
  using Interface = std::remove_cvref_t<std::remove_pointer_t<This>>;
  using Owner = typename MemberTraits<Method>::Owner;

  static Return EFIAPI Call(This self, Args... args) {
    auto* instance = reinterpret_cast<ProtocolInstance<Interface>*>(const_cast<Interface*>(self));
    auto* owner = static_cast<Owner*>(instance->owner);
    if constexpr (std::is_void_v<Return>) {
      (owner->*Method)(args...);
    } else {
      return ToCResult((owner->*Method)(args...));
    }
  }
};

}  // namespace protocol_detail

// Converts to the function pointer type of whichever table entry it is assigned to.
template <auto Method>
struct Thunk {
  template <typename FunctionPointer>
  constexpr operator FunctionPointer() const {
    return &protocol_detail::ThunkFor<Method, FunctionPointer>::Call;
  }
};
