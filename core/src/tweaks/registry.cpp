#include "tt/tweaks/registry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tt/text/text.hpp"

namespace tt::tweaks {
namespace {

using platform::RegData;
using platform::RegRoot;
using platform::WinError;
namespace reg_type = platform::reg_type;

constexpr std::uint32_t kLastKnownType = reg_type::qword;
constexpr WinError kKeyDeleted = 1018;
// Enumeration gives up on a key after this many failing indexes in a row.
constexpr int kMaxFailuresInARow = 256;

RegRoot root_of(Hive hive) { return hive == Hive::hklm ? RegRoot::local_machine : RegRoot::current_user; }

std::string error_text(const platform::Platform& p, WinError code) { return platform::os_error_text(p.errors, code); }

// UTF-16 data as text: an odd last byte ignored, unpaired surrogates as U+FFFD, every
// trailing NUL removed.
std::string decode_text(const std::vector<std::uint8_t>& bytes) {
  std::string text = text::from_utf16le_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

Value value_of(RegData data) {
  if (data.type == reg_type::sz) return decode_text(data.bytes);
  if (data.type == reg_type::dword && data.bytes.size() == 4) {
    return std::uint32_t{data.bytes[0]} | std::uint32_t{data.bytes[1]} << 8 | std::uint32_t{data.bytes[2]} << 16 |
           std::uint32_t{data.bytes[3]} << 24;
  }
  return RawValue{data.type, std::move(data.bytes)};
}

// The value's data, or nothing when its key or the value does not exist.
Result<std::optional<RegData>> query(const platform::Platform& p, Hive hive, std::string_view path,
                                     std::string_view name) {
  auto key = p.registry.open_key(root_of(hive), text::to_utf16(path), kRegReadAccess);
  if (!key) {
    if (is_not_found(key.error())) return std::optional<RegData>();
    return fail(fmt::format("Opening {}: {}", path, error_text(p, key.error())));
  }
  auto data = (*key)->query_value(text::to_utf16(name));
  if (!data) {
    if (is_not_found(data.error())) return std::optional<RegData>();
    return fail(fmt::format("Reading {}: {}", name, error_text(p, data.error())));
  }
  if (data->type > kLastKnownType) {
    return fail(fmt::format("Reading {}: {}", name, error_text(p, platform::err::bad_file_type)));
  }
  return std::optional<RegData>(std::move(*data));
}

}  // namespace

bool is_not_found(WinError code) {
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return true;
    default: return false;
  }
}

Result<std::optional<Value>> read_reg_value(const platform::Platform& p, Hive hive, std::string_view path,
                                            std::string_view name) {
  auto data = query(p, hive, path, name);
  if (!data) return fail(std::move(data.error()));
  if (!*data) return std::optional<Value>();
  return std::optional<Value>(value_of(std::move(**data)));
}

Result<void> write_reg_value(const platform::Platform& p, Hive hive, std::string_view path, std::string_view name,
                             const Value& value) {
  auto key = p.registry.create_key(root_of(hive), text::to_utf16(path), kRegWriteAccess);
  if (!key) return fail(fmt::format("Opening {}: {}", path, error_text(p, key.error())));
  RegData data;
  if (const auto* n = std::get_if<std::uint32_t>(&value)) {
    data.type = reg_type::dword;
    for (int shift = 0; shift < 32; shift += 8) data.bytes.push_back(static_cast<std::uint8_t>(*n >> shift));
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    data.type = reg_type::sz;
    const std::string units = text::to_utf16le_bytes(*s);
    data.bytes.assign(units.begin(), units.end());
    data.bytes.insert(data.bytes.end(), {0, 0});
  } else {
    const auto& raw = std::get<RawValue>(value);
    if (raw.vtype > kLastKnownType) return fail(fmt::format("Unknown registry type {}", raw.vtype));
    data = {raw.vtype, raw.bytes};
  }
  if (auto set = (*key)->set_value(text::to_utf16(name), data.type, data.bytes); !set) {
    return fail(fmt::format("Writing {}: {}", name, error_text(p, set.error())));
  }
  return {};
}

Result<void> delete_reg_value(const platform::Platform& p, Hive hive, std::string_view path,
                              std::string_view name) {
  auto key = p.registry.open_key(root_of(hive), text::to_utf16(path), kRegDeleteAccess);
  if (!key) {
    if (is_not_found(key.error())) return {};
    return fail(fmt::format("Opening {}: {}", path, error_text(p, key.error())));
  }
  if (auto deleted = (*key)->delete_value(text::to_utf16(name)); !deleted && !is_not_found(deleted.error())) {
    return fail(fmt::format("Deleting {}: {}", name, error_text(p, deleted.error())));
  }
  return {};
}

std::vector<std::string> enum_subkeys(const platform::Platform& p, Hive hive, std::string_view path) {
  std::vector<std::string> names;
  auto key = p.registry.open_key(root_of(hive), text::to_utf16(path), kRegReadAccess);
  if (!key) return names;
  // A failing index is skipped. A key deleted while it is listed fails every index
  // from then on, so that ends the list, as does a long run of failures.
  int failures_in_a_row = 0;
  for (std::uint32_t index = 0;; ++index) {
    auto name = (*key)->enum_subkey(index);
    if (!name) {
      if (name.error() == platform::err::no_more_items || name.error() == kKeyDeleted) break;
      if (++failures_in_a_row == kMaxFailuresInARow) break;
      continue;
    }
    failures_in_a_row = 0;
    if (text::is_valid_utf16(*name)) names.push_back(text::from_utf16(*name));
  }
  return names;
}

bool reg_key_exists(const platform::Platform& p, Hive hive, std::string_view path) {
  return p.registry.open_key(root_of(hive), text::to_utf16(path), kRegReadAccess).has_value();
}

std::vector<NamedRegValue> enum_values(const platform::Platform& p, Hive hive, std::string_view path,
                                       std::uint32_t view) {
  std::vector<NamedRegValue> values;
  auto key = p.registry.open_key(root_of(hive), text::to_utf16(path), platform::key_access::read | view);
  if (!key) return values;
  // As for subkeys: a failing index is skipped, a deleted key or a long run of
  // failures ends the list.
  int failures_in_a_row = 0;
  for (std::uint32_t index = 0;; ++index) {
    auto value = (*key)->enum_value(index);
    if (!value) {
      if (value.error() == platform::err::no_more_items || value.error() == kKeyDeleted) break;
      if (++failures_in_a_row == kMaxFailuresInARow) break;
      continue;
    }
    failures_in_a_row = 0;
    if (text::is_valid_utf16(value->first)) {
      values.push_back({text::from_utf16(value->first), std::move(value->second)});
    }
  }
  return values;
}

std::optional<RegData> read_reg_data(const platform::Platform& p, Hive hive, std::string_view path,
                                     std::string_view name) {
  auto key = p.registry.open_key(root_of(hive), text::to_utf16(path), kRegReadAccess);
  if (!key) return std::nullopt;
  auto data = (*key)->query_value(text::to_utf16(name));
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::optional<std::string> text_of(const RegData& data) {
  const std::uint32_t type = data.type;
  if (type != reg_type::sz && type != reg_type::expand_sz && type != reg_type::multi_sz) return std::nullopt;
  std::string text = decode_text(data.bytes);
  if (type == reg_type::multi_sz) std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

std::optional<std::string> read_hklm_string(const platform::Platform& p, std::string_view path,
                                            std::string_view name) {
  auto data = query(p, Hive::hklm, path, name);
  if (!data || !*data) return std::nullopt;
  return text_of(**data);
}

std::optional<std::string> read_hklm_sz(const platform::Platform& p, std::string_view path, std::string_view name) {
  auto value = read_reg_value(p, Hive::hklm, path, name);
  if (!value || !*value) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&**value)) return *text;
  return std::nullopt;
}

}  // namespace tt::tweaks
