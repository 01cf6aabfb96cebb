#include "registry_linux.hpp"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tt/json/record.hpp"
#include "tt/text/text.hpp"

// The seed, compiled in from seed/registry.json.
extern const std::string_view tt_embedded_registry_seed;

namespace tt::platform::linux_backend {
namespace {

inline constexpr WinError kBadPathname = 161;
inline constexpr WinError kRegistryCorrupt = 1015;
inline constexpr WinError kKeyDeleted = 1018;

// ---- the persisted form ----------------------------------------------------------

// One value, written in the form that reads best for its type: "sz", "expandSz",
// "multiSz", "dword", "qword" or "binary", else "type" with "bytes". Data that the
// friendly form would not give back byte for byte is written as "type" and "bytes".
struct StoredValue {
  std::string name;
  std::optional<std::string> sz;
  std::optional<std::string> expand_sz;
  std::optional<std::vector<std::string>> multi_sz;
  std::optional<std::uint32_t> dword;
  std::optional<std::uint64_t> qword;
  std::optional<std::vector<std::uint8_t>> binary;
  std::optional<std::uint32_t> type;
  std::optional<std::vector<std::uint8_t>> bytes;
};

struct StoredKey {
  RegRoot hive = RegRoot::local_machine;
  std::string path;
  std::optional<std::uint32_t> open_error;
  std::vector<StoredValue> values;
};

struct StoredRegistry {
  std::vector<StoredKey> keys;
};

}  // namespace
}  // namespace tt::platform::linux_backend

namespace tt::json {
using tt::platform::linux_backend::StoredKey;
using tt::platform::linux_backend::StoredRegistry;
using tt::platform::linux_backend::StoredValue;

template <>
struct Enum<tt::platform::RegRoot> {
  static constexpr std::array<std::string_view, 2> names = {"HKLM", "HKCU"};
};
template <>
struct Record<StoredValue> {
  static constexpr std::string_view name = "StoredValue";
  static constexpr auto fields = std::make_tuple(
      required("name", &StoredValue::name), optional("sz", &StoredValue::sz),
      optional("expandSz", &StoredValue::expand_sz), optional("multiSz", &StoredValue::multi_sz),
      optional("dword", &StoredValue::dword), optional("qword", &StoredValue::qword),
      optional("binary", &StoredValue::binary), optional("type", &StoredValue::type),
      optional("bytes", &StoredValue::bytes));
};
template <>
struct Record<StoredKey> {
  static constexpr std::string_view name = "StoredKey";
  static constexpr auto fields =
      std::make_tuple(required("hive", &StoredKey::hive), required("path", &StoredKey::path),
                      optional("openError", &StoredKey::open_error), defaulted("values", &StoredKey::values));
};
template <>
struct Record<StoredRegistry> {
  static constexpr std::string_view name = "StoredRegistry";
  static constexpr auto fields = std::make_tuple(required("keys", &StoredRegistry::keys));
};
}  // namespace tt::json

namespace tt::platform::linux_backend {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- data forms ----------------------------------------------------------------------

void append_utf16z(Bytes& out, std::string_view text) {
  const std::string units = text::to_utf16le_bytes(text);
  out.insert(out.end(), units.begin(), units.end());
  out.push_back(0);
  out.push_back(0);
}

template <class T>
Bytes little_endian(T n) {
  Bytes out(sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

std::u16string utf16_units(const Bytes& bytes) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

std::expected<RegData, std::string> data_of(const StoredValue& v) {
  const int forms = v.sz.has_value() + v.expand_sz.has_value() + v.multi_sz.has_value() + v.dword.has_value() +
                    v.qword.has_value() + v.binary.has_value() + v.bytes.has_value();
  if (forms != 1 || v.type.has_value() != v.bytes.has_value()) {
    return std::unexpected(fmt::format(
        "value \"{}\" needs exactly one of sz, expandSz, multiSz, dword, qword, binary, or type with bytes", v.name));
  }
  RegData d;
  if (v.sz) {
    d.type = reg_type::sz;
    append_utf16z(d.bytes, *v.sz);
  } else if (v.expand_sz) {
    d.type = reg_type::expand_sz;
    append_utf16z(d.bytes, *v.expand_sz);
  } else if (v.multi_sz) {
    d.type = reg_type::multi_sz;
    for (const std::string& s : *v.multi_sz) append_utf16z(d.bytes, s);
    d.bytes.push_back(0);
    d.bytes.push_back(0);
  } else if (v.dword) {
    d = {reg_type::dword, little_endian(*v.dword)};
  } else if (v.qword) {
    d = {reg_type::qword, little_endian(*v.qword)};
  } else if (v.binary) {
    d = {reg_type::binary, *v.binary};
  } else {
    d = {*v.type, *v.bytes};
  }
  return d;
}

// The friendly form of the data when it gives the same bytes back, else type and bytes.
StoredValue stored_value(std::string name, const RegData& d) {
  StoredValue v;
  v.name = std::move(name);
  const std::u16string units = utf16_units(d.bytes);
  const bool terminated = d.bytes.size() % 2 == 0 && !units.empty() && units.back() == u'\0';
  const std::string text = terminated ? text::from_utf16(units.substr(0, units.size() - 1)) : std::string();
  switch (d.type) {
    case reg_type::sz: if (terminated) v.sz = text; break;
    case reg_type::expand_sz: if (terminated) v.expand_sz = text; break;
    case reg_type::multi_sz:
      if (terminated && (text.empty() || text.back() == '\0')) {
        std::vector<std::string> items;
        for (std::size_t start = 0; start < text.size();) {
          const std::size_t end = text.find('\0', start);
          items.push_back(text.substr(start, end - start));
          start = end + 1;
        }
        v.multi_sz = std::move(items);
      }
      break;
    case reg_type::dword:
      if (d.bytes.size() == 4) v.dword = d.bytes[0] | d.bytes[1] << 8 | d.bytes[2] << 16 | std::uint32_t{d.bytes[3]} << 24;
      break;
    case reg_type::qword:
      if (d.bytes.size() == 8) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < 8; ++i) n |= std::uint64_t{d.bytes[i]} << (8 * i);
        v.qword = n;
      }
      break;
    case reg_type::binary: v.binary = d.bytes; break;
    default: break;
  }
  if (auto back = data_of(v); !back || *back != d) {
    v.sz.reset(), v.expand_sz.reset(), v.multi_sz.reset(), v.dword.reset(), v.qword.reset(), v.binary.reset();
    v.type = d.type;
    v.bytes = d.bytes;
  }
  return v;
}

// Absent optional fields are left out of the file rather than written as null.
void drop_nulls(json::Out& node) {
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end();) {
      if (it->is_null()) {
        it = node.erase(it);
      } else {
        drop_nulls(*it);
        ++it;
      }
    }
  } else if (node.is_array()) {
    for (auto& item : node) drop_nulls(item);
  }
}

// ---- the tree ----------------------------------------------------------------------

std::u16string fold(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return out;
}

std::vector<std::u16string_view> split(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  if (path.empty()) return parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(u'\\', start);
    parts.push_back(path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

struct Value {
  std::u16string name;
  RegData data;
};

struct Node {
  std::u16string name;
  std::map<std::u16string, std::unique_ptr<Node>> children;  // by folded name: enumeration order
  std::vector<Value> values;                                  // in creation order
  WinError open_error = 0;

  Node* child(std::u16string_view wanted) {
    const auto it = children.find(fold(wanted));
    return it == children.end() ? nullptr : it->second.get();
  }
  Node& add_child(std::u16string_view wanted) {
    auto node = std::make_unique<Node>();
    node->name = std::u16string(wanted);
    return *children.emplace(fold(wanted), std::move(node)).first->second;
  }
  // The node at `path` below this one, created with its parents when missing.
  Node& make(std::u16string_view path) {
    Node* node = this;
    for (std::u16string_view part : split(path)) {
      Node* next = node->child(part);
      node = next ? next : &node->add_child(part);
    }
    return *node;
  }
  std::vector<Value>::iterator find_value(std::u16string_view wanted) {
    const std::u16string folded = fold(wanted);
    for (auto it = values.begin(); it != values.end(); ++it) {
      if (fold(it->name) == folded) return it;
    }
    return values.end();
  }
};

using Tree = std::array<Node, 2>;  // by RegRoot

// The fault hooks' errors for one key: they belong to this process's tests, not to the
// simulated PC, so they stay when the tree is built again.
struct Faults {
  std::map<std::u16string, WinError> values;  // by folded name
  std::map<std::uint32_t, WinError> enums;

  WinError value(std::u16string_view wanted) const {
    const auto it = values.find(fold(wanted));
    return it == values.end() ? err::success : it->second;
  }
};

}  // namespace

struct RegistryState {
  RegistryState(std::string_view seed, std::optional<StateFile> file)
      : store("registry", seed, std::move(file), [this](std::string_view text) { return build(text); },
              kRegistryCorrupt) {}

  std::mutex mutex;
  StoreFile store;
  Tree roots;
  std::map<std::pair<RegRoot, std::u16string>, Faults> faults;  // by hive and folded path
  std::size_t opened = 0;

  // Builds the tree afresh from stored keys; a fault description on failure.
  std::optional<std::string> build(std::string_view text) {
    auto stored = json::from_text<StoredRegistry>(text);
    if (!stored) return stored.error();
    Tree tree;
    for (const StoredKey& k : stored->keys) {
      const std::u16string path = text::to_utf16(k.path);
      for (std::u16string_view part : split(path)) {
        if (part.empty()) return fmt::format("key \"{}\" has an empty name in its path", k.path);
      }
      Node* node = &tree[static_cast<std::size_t>(k.hive)].make(path);
      node->open_error = k.open_error.value_or(err::success);
      for (const StoredValue& v : k.values) {
        auto data = data_of(v);
        if (!data) return fmt::format("key \"{}\": {}", k.path, data.error());
        const std::u16string name = text::to_utf16(v.name);
        if (auto it = node->find_value(name); it != node->values.end()) {
          it->data = std::move(*data);
        } else {
          node->values.push_back({name, std::move(*data)});
        }
      }
    }
    roots = std::move(tree);
    return std::nullopt;
  }

  std::string dump() const {
    StoredRegistry out;
    const auto walk = [&](auto&& self, RegRoot hive, const Node& node, const std::string& path) -> void {
      if (!path.empty() || !node.values.empty()) {
        StoredKey k{hive, path, std::nullopt, {}};
        if (node.open_error != err::success) k.open_error = node.open_error;
        for (const Value& v : node.values) k.values.push_back(stored_value(text::from_utf16(v.name), v.data));
        out.keys.push_back(std::move(k));
      }
      for (const auto& [folded, child] : node.children) {
        const std::string name = text::from_utf16(child->name);
        self(self, hive, *child, path.empty() ? name : path + "\\" + name);
      }
    };
    walk(walk, RegRoot::local_machine, roots[0], "");
    walk(walk, RegRoot::current_user, roots[1], "");
    json::Out doc = json::to_json(out);
    drop_nulls(doc);
    return json::dump_pretty(doc);
  }

  // Makes a change on the latest tree and saves it (see StoreFile::change).
  WinError change(const std::function<WinError()>& apply) {
    return store.change(apply, [this] { return dump(); });
  }

  // The node at `path` below `root` without opening it, in the tree as it stands.
  SysResult<Node*> find(RegRoot root, std::u16string_view path) {
    Node* node = &roots[static_cast<std::size_t>(root)];
    for (std::u16string_view part : split(path)) {
      if (part.empty()) return sys_fail(kBadPathname);
      node = node->child(part);
      if (node == nullptr) return sys_fail(err::file_not_found);
    }
    return node;
  }

  // The node of an open key in the latest tree. A key that is gone since it was opened
  // (its state file was deleted) answers as a deleted key does on Windows.
  SysResult<Node*> open_node(RegRoot root, std::u16string_view path) {
    if (const WinError code = store.refresh()) return sys_fail(code);
    return current_node(root, path);
  }
  SysResult<Node*> current_node(RegRoot root, std::u16string_view path) {
    auto node = find(root, path);
    if (!node) return sys_fail(kKeyDeleted);
    return node;
  }

  // Creates the keys missing along `parts`, which needs the permission of the parent
  // of the first new one; 0, or the code the creation fails with, having changed nothing.
  WinError create_path(RegRoot root, const std::vector<std::u16string_view>& parts) {
    Node* node = &roots[static_cast<std::size_t>(root)];
    std::size_t i = 0;
    for (; i < parts.size(); ++i) {
      Node* next = node->child(parts[i]);
      if (next == nullptr) break;
      node = next;
    }
    if (i == parts.size()) return node->open_error;
    if (node->open_error != err::success) return node->open_error;
    for (; i < parts.size(); ++i) node = &node->add_child(parts[i]);
    return err::success;
  }

  const Faults* faults_of(RegRoot root, std::u16string_view path) const {
    const auto it = faults.find({root, fold(path)});
    return it == faults.end() ? nullptr : &it->second;
  }
};

namespace {

using State = RegistryState;

class StandInKey final : public RegKey {
 public:
  StandInKey(std::shared_ptr<State> state, RegRoot root, std::u16string path, std::uint32_t access)
      : state_(std::move(state)), root_(root), path_(std::move(path)), access_(access) {}

  SysResult<RegData> query_value(std::u16string_view name) override {
    std::lock_guard lock(state_->mutex);
    if (const WinError refused = refusal(key_access::query_value, name)) return sys_fail(refused);
    auto node = state_->open_node(root_, path_);
    if (!node) return sys_fail(node.error());
    const auto it = (*node)->find_value(name);
    if (it == (*node)->values.end()) return sys_fail(err::file_not_found);
    return it->data;
  }

  SysResult<void> set_value(std::u16string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(state_->mutex);
    if (const WinError refused = refusal(key_access::set_value, name)) return sys_fail(refused);
    const WinError code = state_->change([&]() -> WinError {
      auto node = state_->current_node(root_, path_);
      if (!node) return node.error();
      RegData data{type, Bytes(bytes.begin(), bytes.end())};
      if (auto it = (*node)->find_value(name); it != (*node)->values.end()) {
        it->data = std::move(data);
      } else {
        (*node)->values.push_back({std::u16string(name), std::move(data)});
      }
      return err::success;
    });
    if (code != err::success) return sys_fail(code);
    return {};
  }

  SysResult<void> delete_value(std::u16string_view name) override {
    std::lock_guard lock(state_->mutex);
    if (const WinError refused = refusal(key_access::set_value, name)) return sys_fail(refused);
    const WinError code = state_->change([&]() -> WinError {
      auto node = state_->current_node(root_, path_);
      if (!node) return node.error();
      const auto it = (*node)->find_value(name);
      if (it == (*node)->values.end()) return err::file_not_found;
      (*node)->values.erase(it);
      return err::success;
    });
    if (code != err::success) return sys_fail(code);
    return {};
  }

  SysResult<std::pair<std::u16string, RegData>> enum_value(std::uint32_t index) override {
    std::lock_guard lock(state_->mutex);
    if (!(access_ & key_access::query_value)) return sys_fail(err::access_denied);
    auto node = state_->open_node(root_, path_);
    if (!node) return sys_fail(node.error());
    if (index >= (*node)->values.size()) return sys_fail(err::no_more_items);
    const Value& value = (*node)->values[index];
    if (const Faults* faults = state_->faults_of(root_, path_)) {
      if (const WinError fault = faults->value(value.name)) return sys_fail(fault);
    }
    return std::pair{value.name, value.data};
  }

  SysResult<std::u16string> enum_subkey(std::uint32_t index) override {
    std::lock_guard lock(state_->mutex);
    if (!(access_ & key_access::enumerate_sub_keys)) return sys_fail(err::access_denied);
    if (const Faults* faults = state_->faults_of(root_, path_)) {
      if (const auto fault = faults->enums.find(index); fault != faults->enums.end()) return sys_fail(fault->second);
    }
    auto node = state_->open_node(root_, path_);
    if (!node) return sys_fail(node.error());
    if (index >= (*node)->children.size()) return sys_fail(err::no_more_items);
    return std::next((*node)->children.begin(), index)->second->name;
  }

 private:
  // What a value call meets before it does anything: the right the key was not opened
  // with, or a fault hook's error; 0 for neither.
  WinError refusal(std::uint32_t right, std::u16string_view name) const {
    if (!(access_ & right)) return err::access_denied;
    const Faults* faults = state_->faults_of(root_, path_);
    return faults ? faults->value(name) : err::success;
  }

  std::shared_ptr<State> state_;
  RegRoot root_;
  std::u16string path_;  // in the tree, whatever view it was opened in
  std::uint32_t access_;
};

// The path a key is found at in the requested view, or 87 for an access mask that
// names no view where one is needed, or both. 32-bit programs see the machine's
// software keys below WOW6432Node; the current user's keys are shared by both views,
// and the program always names its view for machine keys.
SysResult<std::u16string> view_path(RegRoot root, std::u16string_view path, std::uint32_t access) {
  const bool view64 = access & key_access::wow64_64key;
  const bool view32 = access & key_access::wow64_32key;
  if (view64 && view32) return sys_fail(err::invalid_parameter);
  if (root == RegRoot::current_user) return std::u16string(path);
  if (!view64 && !view32) return sys_fail(err::invalid_parameter);
  std::u16string out(path);
  const auto parts = split(path);
  if (view32 && !parts.empty() && fold(parts[0]) == u"SOFTWARE" &&
      (parts.size() < 2 || fold(parts[1]) != u"WOW6432NODE")) {
    out.insert(parts[0].size(), u"\\WOW6432Node");
  }
  return out;
}

}  // namespace

StandInRegistry::StandInRegistry(std::string_view seed) : state_(std::make_shared<RegistryState>(seed, std::nullopt)) {}

StandInRegistry::StandInRegistry(std::string_view seed, StateFile state)
    : state_(std::make_shared<RegistryState>(seed, std::move(state))) {}

StandInRegistry::~StandInRegistry() = default;

SysResult<std::unique_ptr<RegKey>> StandInRegistry::open_key(RegRoot root, std::u16string_view path,
                                                             std::uint32_t access) {
  std::lock_guard lock(state_->mutex);
  auto viewed = view_path(root, path, access);
  if (!viewed) return sys_fail(viewed.error());
  if (const WinError code = state_->store.refresh()) return sys_fail(code);
  auto node = state_->find(root, *viewed);
  if (!node) return sys_fail(node.error());
  if ((*node)->open_error != err::success) return sys_fail((*node)->open_error);
  ++state_->opened;
  return std::make_unique<StandInKey>(state_, root, std::move(*viewed), access);
}

SysResult<std::unique_ptr<RegKey>> StandInRegistry::create_key(RegRoot root, std::u16string_view path,
                                                               std::uint32_t access) {
  std::lock_guard lock(state_->mutex);
  auto viewed = view_path(root, path, access);
  if (!viewed) return sys_fail(viewed.error());
  const auto parts = split(*viewed);
  for (std::u16string_view part : parts) {
    if (part.empty()) return sys_fail(kBadPathname);
  }
  if (const WinError code = state_->store.refresh()) return sys_fail(code);
  // A key that is there already is only opened: nothing changes, nothing is written.
  if (auto node = state_->find(root, *viewed)) {
    if ((*node)->open_error != err::success) return sys_fail((*node)->open_error);
  } else if (const WinError code = state_->change([&] { return state_->create_path(root, parts); })) {
    return sys_fail(code);
  }
  ++state_->opened;
  return std::make_unique<StandInKey>(state_, root, std::move(*viewed), access);
}

void StandInRegistry::fail_open(RegRoot root, std::string_view path, WinError code) {
  std::lock_guard lock(state_->mutex);
  state_->change([&] {
    state_->roots[static_cast<std::size_t>(root)].make(text::to_utf16(path)).open_error = code;
    return err::success;
  });
}

namespace {

// The key's faults, the key being created when missing.
Faults& faults_for(RegistryState& state, RegRoot root, std::string_view path) {
  const std::u16string units = text::to_utf16(path);
  state.change([&] {
    state.roots[static_cast<std::size_t>(root)].make(units);
    return err::success;
  });
  return state.faults[{root, fold(units)}];
}

}  // namespace

void StandInRegistry::fail_value(RegRoot root, std::string_view path, std::string_view name, WinError code) {
  std::lock_guard lock(state_->mutex);
  auto& faults = faults_for(*state_, root, path).values;
  if (code == err::success) faults.erase(fold(text::to_utf16(name)));
  else faults[fold(text::to_utf16(name))] = code;
}

void StandInRegistry::fail_enum(RegRoot root, std::string_view path, std::uint32_t index, WinError code) {
  std::lock_guard lock(state_->mutex);
  auto& faults = faults_for(*state_, root, path).enums;
  if (code == err::success) faults.erase(index);
  else faults[index] = code;
}

std::size_t StandInRegistry::keys_opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

std::string_view registry_seed() { return tt_embedded_registry_seed; }

}  // namespace tt::platform::linux_backend
