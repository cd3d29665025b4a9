// The adapter from a C table of services without a `This` argument (the boot services) to the
// one object behind it. Service<&Owner::member, &Member::Method>{} converts to exactly the
// table entry's function type; the generated function finds the owner that Bind named and
// calls the method with the entry's arguments. A method may return the C type or a Result<>.
//
// Such a table has no context of its own, so the owner is one per program: the core.
#pragma once

#include "base/protocol.h"

namespace dxe {

template <typename Owner>
struct ServiceOwner {
  static inline constinit Owner* instance = nullptr;
};

template <typename Owner>
void Bind(Owner* owner) {
  ServiceOwner<Owner>::instance = owner;
}

namespace service_detail {

template <typename T>
struct ClassOf;
template <typename Class, typename T>
struct ClassOf<T Class::*> {
  using type = Class;
};

template <typename FunctionPointer, auto... Path>
struct ServiceFor;

// Path is a method of the owner, or a member of the owner and a method of that member.
template <typename Return, typename... Args, auto First, auto... Rest>
struct ServiceFor<Return(EFIAPI*)(Args...), First, Rest...> {
  using Owner = typename ClassOf<decltype(First)>::type;
  static_assert(sizeof...(Rest) <= 1);

  static Return EFIAPI Call(Args... args) {
    Owner& owner = *ServiceOwner<Owner>::instance;
    auto invoke = [&]() -> decltype(auto) {
      if constexpr (sizeof...(Rest) == 0) {
        return (owner.*First)(args...);
      } else {
        return ((owner.*First).*(Rest, ...))(args...);
      }
    };
    if constexpr (std::is_void_v<Return>) {
      invoke();
    } else {
      return protocol_detail::ToCResult(invoke());
    }
  }
};

}  // namespace service_detail

template <auto... Path>
struct Service {
  template <typename FunctionPointer>
  constexpr operator FunctionPointer() const {
    return &service_detail::ServiceFor<FunctionPointer, Path...>::Call;
  }
};

}  // namespace dxe
