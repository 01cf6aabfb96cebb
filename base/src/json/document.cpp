#include "tt/json/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

namespace tt::json {
namespace {

// An input iterator over the source that publishes how far the parser has read, so the
// SAX events (which carry no positions) can be located.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}

  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    if (cursor_ != nullptr) *cursor_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_ = nullptr;
  const char** cursor_ = nullptr;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the Node tree from nlohmann's SAX events.
class Builder {
 public:
  Builder(std::string_view text, const char** cursor, const ReadLimits& limits)
      : text_(text), cursor_(cursor), limits_(limits) {}

  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = std::vector<std::uint8_t>;

  bool null() { return add(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.type = Node::Type::boolean;
    n.boolean = v;
    return add(std::move(n));
  }
  bool number_integer(std::int64_t v) {
    Node n;
    if (v >= 0) {  // "-0" reads as zero
      n.type = Node::Type::unsigned_integer;
      n.unsigned_value = static_cast<std::uint64_t>(v);
    } else {
      n.type = Node::Type::negative_integer;
      n.signed_value = v;
    }
    return add(std::move(n), true);
  }
  bool number_unsigned(std::uint64_t v) {
    Node n;
    n.type = Node::Type::unsigned_integer;
    n.unsigned_value = v;
    return add(std::move(n), true);
  }
  bool number_float(double, const std::string& raw) {
    Node n;
    n.type = Node::Type::floating;
    n.text = raw;
    return add(std::move(n), true);
  }
  bool string(std::string& v) {
    Node n;
    n.type = Node::Type::string;
    n.text = std::move(v);
    return add(std::move(n));
  }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) { return open(Node::Type::object); }
  bool key(std::string& k) {
    pending_key_ = std::move(k);
    pending_key_end_ = position();
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Type::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) {
      // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1,
      // column 4: syntax error while parsing value - <what>"; keep only <what>.
      std::string what = ex.what();
      if (const auto dash = what.find(" - "); dash != std::string::npos) {
        what = what.substr(dash + 3);
      } else if (what.starts_with("[json.exception.")) {
        // Other faults ("[json.exception.out_of_range.406] number overflow parsing
        // '1e999'") carry only the bracketed id in front of their text.
        if (const auto close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
      }
      error_ = Error{std::move(what), position()};
    }
    return false;
  }

  std::expected<Node, Error> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(root_);
  }

 private:
  std::size_t position() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

  // After a number the parser has read one character past it; give the number's own end.
  std::size_t number_end() const {
    std::size_t end = position();
    if (end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
    return end;
  }

  bool add(Node n, bool is_number = false) {
    n.end = is_number ? number_end() : position();
    return place(std::move(n));
  }

  bool place(Node n) {
    if (stack_.empty()) {
      root_ = std::move(n);
      return true;
    }
    Node& parent = *stack_.back();
    if (parent.type == Node::Type::array) {
      parent.items.push_back(std::move(n));
    } else {
      parent.members.push_back(Member{std::move(pending_key_), pending_key_end_, std::move(n)});
    }
    return true;
  }

  bool open(Node::Type type) {
    if (stack_.size() >= limits_.max_depth) {
      error_ = Error{"recursion limit exceeded", position()};
      return false;
    }
    Node n;
    n.type = type;
    Node* slot;
    if (stack_.empty()) {
      root_ = std::move(n);
      slot = &root_;
    } else {
      Node& parent = *stack_.back();
      if (parent.type == Node::Type::array) {
        parent.items.push_back(std::move(n));
        slot = &parent.items.back();
      } else {
        parent.members.push_back(Member{std::move(pending_key_), pending_key_end_, std::move(n)});
        slot = &parent.members.back().value;
      }
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.back()->end = position();
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const char** cursor_;
  ReadLimits limits_;
  Node root_;
  // Pointers into the tree stay valid: a container is only appended to while it is
  // the innermost open one, and its children are complete by then.
  std::vector<Node*> stack_;
  std::string pending_key_;
  std::size_t pending_key_end_ = 0;
  std::optional<Error> error_;
};

}  // namespace

const Node* Node::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::expected<Node, Error> read_document(std::string_view text, const ReadLimits& limits) {
  const char* cursor = text.data();
  Builder builder(text, &cursor, limits);
  TrackingIterator first(text.data(), &cursor);
  TrackingIterator last(text.data() + text.size(), nullptr);
  nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  auto result = std::move(builder).result();
  if (!result) return result;
  // nlohmann's reader takes a NUL byte for the end of the input and never looks past
  // it, so "{}\0{...}" would read as "{}". Only white space may follow the value.
  const std::size_t rest = text.find_first_not_of(" \t\n\r", result->end);
  if (rest != std::string_view::npos) {
    const std::string shown = text[rest] == '\0' ? std::string("NUL byte") : fmt::format("'{}'", text[rest]);
    return std::unexpected(Error{fmt::format("unexpected {} after the value; expected end of input", shown), rest});
  }
  return result;
}

std::string describe(const Error& error, std::string_view text) {
  const std::size_t offset = std::min(error.offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return fmt::format("{} at line {} column {}", error.message, line, offset - line_start);
}

}  // namespace tt::json
