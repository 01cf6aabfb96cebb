#pragma once
// A JSON document as read, before it is turned into records: every object keeps its
// members in order *with* duplicates, numbers keep their kind (unsigned, negative,
// floating) and exact integer value, and every value remembers where it ends in the
// source so faults can be reported with a line and column.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tt::json {

// A fault found while reading: a description and the byte offset it refers to.
struct Error {
  std::string message;
  std::size_t offset = 0;
};

struct Member;

struct Node {
  enum class Type : std::uint8_t {
    null, boolean, unsigned_integer, negative_integer, floating, string, array, object
  };

  Type type = Type::null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;  // unsigned_integer
  std::int64_t signed_value = 0;     // negative_integer
  std::string text;                  // string: its value; floating: the number as written
  std::vector<Node> items;           // array
  std::vector<Member> members;       // object, in document order, duplicates kept
  std::size_t end = 0;               // offset just past the value

  bool is_null() const { return type == Type::null; }
  bool is_object() const { return type == Type::object; }
  bool is_array() const { return type == Type::array; }
  bool is_string() const { return type == Type::string; }

  // The first member with this key, or nullptr.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // offset just past the key
  Node value;
};

struct ReadLimits {
  // Deepest nesting of arrays and objects accepted. Request bodies come from web pages,
  // so this bounds the work and stack a hostile document can cause.
  std::size_t max_depth = 128;
};

// Reads exactly one JSON document; only white space may follow it.
std::expected<Node, Error> read_document(std::string_view text, const ReadLimits& limits = {});

// "{message} at line {line} column {column}", 1-based, with the column counted in bytes
// of the line, the way the fault is located in the text.
std::string describe(const Error& error, std::string_view text);

}  // namespace tt::json
