#pragma once
// Lets fmt print any of our types that has a to_string overload:
// OMVELA_FORMAT_AS(Protocol) after the type's to_string is declared.
#include <fmt/format.h>

#include <string_view>

#define OMVELA_FORMAT_AS(Type)                                                   \
  template <>                                                                    \
  struct fmt::formatter<Type> : fmt::formatter<std::string_view> {              \
    template <class Ctx>                                                         \
    auto format(const Type& value, Ctx& ctx) const -> decltype(ctx.out()) {      \
      return fmt::formatter<std::string_view>::format(to_string(value), ctx);    \
    }                                                                            \
  }
