#pragma once
// Strict JSON records: one declaration per C++ type says how it is read and written.
//
//   template <> struct tt::json::Record<Tweak> {
//     static constexpr std::string_view name = "Tweak";
//     static constexpr auto fields = std::make_tuple(
//         required("id", &Tweak::id), optional("unsupported", &Tweak::unsupported),
//         defaulted("ifValueExists", &RegOp::if_value_exists));
//   };
//
// Reading rules, the same at every level:
// - keys match exactly; a key the record does not declare is skipped, whatever it holds;
// - a declared key given twice in one object is an error ("duplicate field `id`");
// - a required field that is missing is an error ("missing field `reboot`"); an optional
//   one that is missing or null is absent; a defaulted one keeps the value the type's
//   default constructor gives it;
// - integers are exact: a fraction, an exponent form, a negative or out-of-range number
//   and a string are errors for an unsigned field; a signed 32-bit field takes integers
//   within its range only; a double takes any number, with or without a fraction;
// - maps (`std::map<std::string, T>`) keep the later of two equal keys;
// - a record may also accept the array form, its fields in declaration order.
// Writing gives the fields in declaration order, absent optionals as null, map keys
// sorted by their bytes.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tt/json/document.hpp"
#include "tt/result.hpp"

namespace tt::json {

using Out = nlohmann::ordered_json;

template <class T>
using Decoded = std::expected<T, Error>;

// ---- declarations a type provides -------------------------------------------------

// A record: `name`, `fields`, and optionally `array_form` (accept [f1, f2, ...]) with
// `min_array_length` (how many leading elements are required).
template <class T>
struct Record;

// An enumeration written as one of several texts: `names`, indexed by the enum's value.
template <class T>
struct Enum;

// A std::variant written as an object with a tag key among its own fields
// (`tag`, `names` indexed like the alternatives, `name`).
template <class T>
struct InternallyTagged;

// A std::variant written as {"<tag>": name, "<content>": value}
// (`tag`, `content`, `names`, `name`).
template <class T>
struct AdjacentlyTagged;

// The fallback: any other type may specialise Codec directly.
template <class T, class Enable = void>
struct Codec;

// ---- field descriptors -------------------------------------------------------------

enum class Presence : std::uint8_t { required, optional, defaulted };

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  Presence presence;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> required(std::string_view key, Member Owner::*m) {
  return {key, m, Presence::required};
}
template <class Owner, class Member>
constexpr Field<Owner, std::optional<Member>> optional(std::string_view key,
                                                        std::optional<Member> Owner::*m) {
  return {key, m, Presence::optional};
}
template <class Owner, class Member>
constexpr Field<Owner, Member> defaulted(std::string_view key, Member Owner::*m) {
  return {key, m, Presence::defaulted};
}

// ---- fault descriptions ------------------------------------------------------------

// What a value is, in the words of a fault description: `integer `5``, `string "4"`...
std::string unexpected(const Node& node);
Error invalid_type(const Node& node, std::string_view expected);
Error invalid_value(const Node& node, std::string_view expected);
Error missing_field(std::string_view key, std::size_t offset);
Error duplicate_field(std::string_view key, std::size_t offset);
// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "expected `a` or `b`").
Error unknown_variant(std::string_view got, std::span<const std::string_view> names,
                      std::size_t offset);
Error invalid_length(std::size_t got, std::string_view expected, std::size_t offset);
// Names a list of choices the way the fault texts do.
std::string one_of(std::span<const std::string_view> names);

// ---- scalar codecs -----------------------------------------------------------------

Decoded<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view what);

template <class T>
  requires(std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
           std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t>)
struct Codec<T> {
  static constexpr std::string_view expecting() {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
  static Decoded<T> read(const Node& node) {
    auto v = read_unsigned(node, std::numeric_limits<T>::max(), expecting());
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  }
  static Out write(const T& v) { return Out(static_cast<std::uint64_t>(v)); }
};

// A signed 32-bit integer: JSON integers within range only.
template <>
struct Codec<std::int32_t> {
  static Decoded<std::int32_t> read(const Node& node);
  static Out write(std::int32_t v) { return Out(v); }
};

// A 64-bit float: any JSON number, with or without a fraction.
template <>
struct Codec<double> {
  static Decoded<double> read(const Node& node);
  static Out write(double v) { return Out(v); }
};

template <>
struct Codec<bool> {
  static Decoded<bool> read(const Node& node);
  static Out write(bool v) { return Out(v); }
};

template <>
struct Codec<std::string> {
  static Decoded<std::string> read(const Node& node);
  static Out write(const std::string& v) { return Out(v); }
};

// A value kept as read, for callers that look at it themselves.
template <>
struct Codec<Node> {
  static Decoded<Node> read(const Node& node) { return node; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Decoded<std::optional<T>> read(const Node& node) {
    if (node.is_null()) return std::optional<T>{};
    auto v = Codec<T>::read(node);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static Out write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Out(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> read(const Node& node) {
    if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const Node& item : node.items) {
      auto v = Codec<T>::read(item);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
  static Out write(const std::vector<T>& v) {
    Out out = Out::array();
    for (const T& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

// A fixed number of values, given as an array of exactly that length.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Decoded<std::array<T, N>> read(const Node& node) {
    if (!node.is_array()) return std::unexpected(invalid_type(node, fmt::format("an array of length {}", N)));
    if (node.items.size() != N) {
      return std::unexpected(invalid_length(node.items.size(), fmt::format("an array of length {}", N), node.end));
    }
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto v = Codec<T>::read(node.items[i]);
      if (!v) return std::unexpected(std::move(v.error()));
      out[i] = std::move(*v);
    }
    return out;
  }
  static Out write(const std::array<T, N>& v) {
    Out out = Out::array();
    for (const T& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

// A map from text keys: the later of two equal keys wins; written with sorted keys.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Decoded<std::map<std::string, T>> read(const Node& node) {
    if (!node.is_object()) return std::unexpected(invalid_type(node, "a map"));
    std::map<std::string, T> out;
    for (const Member& m : node.members) {
      auto v = Codec<T>::read(m.value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(m.key, std::move(*v));
    }
    return out;
  }
  static Out write(const std::map<std::string, T>& v) {
    Out out = Out::object();
    for (const auto& [key, item] : v) out[key] = Codec<T>::write(item);
    return out;
  }
};

// ---- records -----------------------------------------------------------------------

namespace detail {

template <class T>
concept HasRecord = requires { Record<T>::fields; Record<T>::name; };
template <class T>
concept HasEnum = requires { Enum<T>::names; };
template <class T>
concept HasInternalTag = requires { InternallyTagged<T>::tag; };
template <class T>
concept HasAdjacentTag = requires { AdjacentlyTagged<T>::content; };

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class T>
constexpr bool accepts_array() {
  if constexpr (requires { Record<T>::array_form; }) return Record<T>::array_form;
  else return false;
}

template <class T>
constexpr std::size_t min_array_length() {
  if constexpr (requires { Record<T>::min_array_length; }) return Record<T>::min_array_length;
  else return field_count<T>();
}

template <class Owner, class M>
Decoded<bool> read_field(Owner& out, const Field<Owner, M>& f, const Node& value) {
  auto v = Codec<M>::read(value);
  if (!v) return std::unexpected(std::move(v.error()));
  out.*(f.member) = std::move(*v);
  return true;
}

// Reads one record from the members of an object, skipping `skip_key` (a union's tag).
template <class T>
Decoded<T> read_object(const Node& node, std::string_view skip_key = {}) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = field_count<T>();
  T out{};
  std::array<bool, n> seen{};
  for (const Member& m : node.members) {
    if (!skip_key.empty() && m.key == skip_key) continue;
    std::optional<Error> fault;
    bool matched = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         if (matched || std::get<I>(fields).key != m.key) return;
         matched = true;
         if (seen[I]) {
           fault = duplicate_field(m.key, m.key_end);
           return;
         }
         seen[I] = true;
         if (auto r = read_field(out, std::get<I>(fields), m.value); !r) fault = std::move(r.error());
       }()),
       ...);
    }(std::make_index_sequence<n>{});
    if (fault) return std::unexpected(std::move(*fault));
  }
  std::optional<Error> missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((!missing && !seen[I] && std::get<I>(fields).presence == Presence::required
          ? void(missing = missing_field(std::get<I>(fields).key, node.end))
          : void()),
     ...);
  }(std::make_index_sequence<n>{});
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

template <class T>
std::string array_expectation() {
  return fmt::format("struct {} with {} elements", Record<T>::name, field_count<T>());
}

template <class T>
Decoded<T> read_array(const Node& node) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = field_count<T>();
  const std::size_t got = node.items.size();
  if (got < min_array_length<T>() || got > n) {
    return std::unexpected(invalid_length(got, array_expectation<T>(), node.end));
  }
  T out{};
  std::optional<Error> fault;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (([&] {
       if (fault || I >= got) return;
       if (auto r = read_field(out, std::get<I>(fields), node.items[I]); !r) fault = std::move(r.error());
     }()),
     ...);
  }(std::make_index_sequence<n>{});
  if (fault) return std::unexpected(std::move(*fault));
  return out;
}

template <class T>
void write_fields(Out& out, const T& v) {
  std::apply(
      [&](const auto&... f) {
        ((out[std::string(f.key)] = Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::write(v.*(f.member))), ...);
      },
      Record<T>::fields);
}

}  // namespace detail

template <detail::HasRecord T>
struct Codec<T> {
  static Decoded<T> read(const Node& node) {
    if (node.is_object()) return detail::read_object<T>(node);
    if constexpr (detail::accepts_array<T>()) {
      if (node.is_array()) return detail::read_array<T>(node);
    }
    return std::unexpected(invalid_type(node, fmt::format("struct {}", Record<T>::name)));
  }
  static Out write(const T& v) {
    Out out = Out::object();
    detail::write_fields(out, v);
    return out;
  }
};

// ---- enumerations ------------------------------------------------------------------

template <detail::HasEnum T>
struct Codec<T> {
  static Decoded<T> read(const Node& node) {
    if (!node.is_string()) return std::unexpected(invalid_type(node, "variant identifier"));
    const auto& names = Enum<T>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == node.text) return static_cast<T>(i);
    }
    return std::unexpected(unknown_variant(node.text, names, node.end));
  }
  static Out write(const T& v) { return Out(std::string(Enum<T>::names[static_cast<std::size_t>(v)])); }
};

// ---- tagged unions -----------------------------------------------------------------

namespace detail {

// Finds the single member `key`; a second one is a duplicate field.
Decoded<const Member*> unique_member(const Node& object, std::string_view key);

template <class V, class Fn>
Decoded<V> by_index(std::size_t index, Fn&& read_alternative) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Decoded<V> result = std::unexpected(Error{});
    ((index == I ? void(result = read_alternative.template operator()<std::variant_alternative_t<I, V>>())
                 : void()),
     ...);
    return result;
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class Names>
Decoded<std::size_t> variant_index(const Member& tag, const Names& names) {
  if (!tag.value.is_string()) return std::unexpected(invalid_type(tag.value, "variant identifier"));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == tag.value.text) return i;
  }
  return std::unexpected(unknown_variant(tag.value.text, names, tag.value.end));
}

}  // namespace detail

// {"kind": "reg", ...fields of the chosen alternative...}; the tag may stand anywhere.
template <detail::HasInternalTag V>
struct Codec<V> {
  using Traits = InternallyTagged<V>;
  static Decoded<V> read(const Node& node) {
    if (!node.is_object()) {
      return std::unexpected(invalid_type(node, fmt::format("internally tagged enum {}", Traits::name)));
    }
    auto tag = detail::unique_member(node, Traits::tag);
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (*tag == nullptr) return std::unexpected(missing_field(Traits::tag, node.end));
    auto index = detail::variant_index(**tag, Traits::names);
    if (!index) return std::unexpected(std::move(index.error()));
    return detail::by_index<V>(*index, [&]<class Alt>() -> Decoded<V> {
      auto alt = detail::read_object<Alt>(node, Traits::tag);
      if (!alt) return std::unexpected(std::move(alt.error()));
      return V(std::move(*alt));
    });
  }
  static Out write(const V& v) {
    Out out = Out::object();
    out[std::string(Traits::tag)] = std::string(Traits::names[v.index()]);
    std::visit([&](const auto& alt) { detail::write_fields(out, alt); }, v);
    return out;
  }
};

// {"type": "dword", "data": 4}; other keys are skipped, both tag and content required.
template <detail::HasAdjacentTag V>
struct Codec<V> {
  using Traits = AdjacentlyTagged<V>;
  static Decoded<V> read(const Node& node) {
    if (!node.is_object()) {
      return std::unexpected(invalid_type(node, fmt::format("adjacently tagged enum {}", Traits::name)));
    }
    auto tag = detail::unique_member(node, Traits::tag);
    if (!tag) return std::unexpected(std::move(tag.error()));
    auto content = detail::unique_member(node, Traits::content);
    if (!content) return std::unexpected(std::move(content.error()));
    if (*tag == nullptr) return std::unexpected(missing_field(Traits::tag, node.end));
    auto index = detail::variant_index(**tag, Traits::names);
    if (!index) return std::unexpected(std::move(index.error()));
    if (*content == nullptr) return std::unexpected(missing_field(Traits::content, node.end));
    return detail::by_index<V>(*index, [&]<class Alt>() -> Decoded<V> {
      auto alt = Codec<Alt>::read((*content)->value);
      if (!alt) return std::unexpected(std::move(alt.error()));
      return V(std::in_place_type<Alt>, std::move(*alt));
    });
  }
  static Out write(const V& v) {
    Out out = Out::object();
    out[std::string(Traits::tag)] = std::string(Traits::names[v.index()]);
    out[std::string(Traits::content)] =
        std::visit([](const auto& alt) { return Codec<std::remove_cvref_t<decltype(alt)>>::write(alt); }, v);
    return out;
  }
};

// ---- entry points ------------------------------------------------------------------

// Reads a whole document as T. Faults come back as "<description> at line L column C".
template <class T>
Result<T> from_text(std::string_view text, const ReadLimits& limits = {}) {
  auto doc = read_document(text, limits);
  if (!doc) return fail(describe(doc.error(), text));
  auto value = Codec<T>::read(*doc);
  if (!value) return fail(describe(value.error(), text));
  return std::move(*value);
}

template <class T>
Out to_json(const T& v) {
  return Codec<T>::write(v);
}

// Compact text, as replies are written.
std::string dump_compact(const Out& value);
// Two-space indented text without a final line break, as the data files are written.
std::string dump_pretty(const Out& value);

template <class T>
std::string to_compact(const T& v) {
  return dump_compact(Codec<T>::write(v));
}
template <class T>
std::string to_pretty(const T& v) {
  return dump_pretty(Codec<T>::write(v));
}

}  // namespace tt::json
