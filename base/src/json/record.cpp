#include "tt/json/record.hpp"

#include <charconv>

namespace tt::json {
namespace {

bool is_integer_literal(std::string_view raw) {
  if (!raw.empty() && raw.front() == '-') raw.remove_prefix(1);
  if (raw.empty()) return false;
  for (char c : raw) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string unexpected(const Node& node) {
  switch (node.type) {
    case Node::Type::null: return "null";
    case Node::Type::boolean: return fmt::format("boolean `{}`", node.boolean);
    case Node::Type::unsigned_integer: return fmt::format("integer `{}`", node.unsigned_value);
    case Node::Type::negative_integer: return fmt::format("integer `{}`", node.signed_value);
    case Node::Type::floating:
      // An integer too large for 64 bits still reads as an integer to the user.
      return fmt::format("{} `{}`", is_integer_literal(node.text) ? "integer" : "floating point", node.text);
    case Node::Type::string: return fmt::format("string {}", dump_compact(Out(node.text)));
    case Node::Type::array: return "sequence";
    case Node::Type::object: return "map";
  }
  return "value";
}

Error invalid_type(const Node& node, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected(node), expected), node.end};
}

Error invalid_value(const Node& node, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected(node), expected), node.end};
}

Error missing_field(std::string_view key, std::size_t offset) {
  return {fmt::format("missing field `{}`", key), offset};
}

Error duplicate_field(std::string_view key, std::size_t offset) {
  return {fmt::format("duplicate field `{}`", key), offset};
}

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

Error unknown_variant(std::string_view got, std::span<const std::string_view> names,
                      std::size_t offset) {
  return {fmt::format("unknown variant `{}`, expected {}", got, one_of(names)), offset};
}

Error invalid_length(std::size_t got, std::string_view expected, std::size_t offset) {
  return {fmt::format("invalid length {}, expected {}", got, expected), offset};
}

Decoded<std::uint64_t> read_unsigned(const Node& node, std::uint64_t max, std::string_view what) {
  switch (node.type) {
    case Node::Type::unsigned_integer:
      if (node.unsigned_value > max) return std::unexpected(invalid_value(node, what));
      return node.unsigned_value;
    case Node::Type::negative_integer:
      return std::unexpected(invalid_value(node, what));
    case Node::Type::floating:
      if (is_integer_literal(node.text)) return std::unexpected(invalid_value(node, what));
      return std::unexpected(invalid_type(node, what));
    default:
      return std::unexpected(invalid_type(node, what));
  }
}

Decoded<std::int32_t> Codec<std::int32_t>::read(const Node& node) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  switch (node.type) {
    case Node::Type::unsigned_integer:
      if (node.unsigned_value > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(node, "i32"));
      return static_cast<std::int32_t>(node.unsigned_value);
    case Node::Type::negative_integer:
      if (node.signed_value < lo) return std::unexpected(invalid_value(node, "i32"));
      return static_cast<std::int32_t>(node.signed_value);
    case Node::Type::floating:
      if (is_integer_literal(node.text)) return std::unexpected(invalid_value(node, "i32"));
      return std::unexpected(invalid_type(node, "i32"));
    default:
      return std::unexpected(invalid_type(node, "i32"));
  }
}

Decoded<double> Codec<double>::read(const Node& node) {
  switch (node.type) {
    case Node::Type::unsigned_integer: return static_cast<double>(node.unsigned_value);
    case Node::Type::negative_integer: return static_cast<double>(node.signed_value);
    case Node::Type::floating: {
      double v = 0;
      const char* first = node.text.data();
      const char* last = first + node.text.size();
      const auto [end, ec] = std::from_chars(first, last, v);
      // The reader refuses numbers too large for a double; what is left out of range is
      // too small to tell from zero.
      if (ec == std::errc::result_out_of_range) return 0.0;
      if (ec != std::errc{} || end != last) return std::unexpected(invalid_type(node, "f64"));
      return v;
    }
    default:
      return std::unexpected(invalid_type(node, "f64"));
  }
}

Decoded<bool> Codec<bool>::read(const Node& node) {
  if (node.type != Node::Type::boolean) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

Decoded<std::string> Codec<std::string>::read(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

namespace detail {

Decoded<const Member*> unique_member(const Node& object, std::string_view key) {
  const Member* found = nullptr;
  for (const Member& m : object.members) {
    if (m.key != key) continue;
    if (found != nullptr) return std::unexpected(duplicate_field(key, m.key_end));
    found = &m;
  }
  return found;
}

}  // namespace detail

std::string dump_compact(const Out& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_pretty(const Out& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tt::json
