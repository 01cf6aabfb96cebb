// libFuzzer target: the bytes a client may send on one connection, read as requests by
// the agent's HTTP layer (heads, bodies plain and chunked, pipelining) and answered by its
// request checks. Any crash, hang or sanitizer report is a fault. See fuzz.sh.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "support/test_platform.hpp"
#include "tt/agent/agent.hpp"

namespace {

// Hands out the input in pieces of varying size, so that heads and chunk lines are
// split at every kind of place; writes go nowhere.
class InputConnection final : public tt::platform::TcpConnection {
 public:
  explicit InputConnection(std::span<const std::uint8_t> data) : data_(data) {}
  tt::platform::SysResult<std::size_t> read_some(std::span<char> into, tt::platform::Deadline) override {
    if (pos_ >= data_.size()) return 0;
    const std::size_t piece = 1 + (pos_ * 7919 + data_[pos_]) % 97;
    const std::size_t n = std::min({into.size(), piece, data_.size() - pos_});
    std::memcpy(into.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  tt::platform::SysResult<void> write_all(std::string_view, tt::platform::Deadline) override { return {}; }
  void interrupt() override {}

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

tt::agent::AgentState& state() {
  static tt::testing::TestPlatform* tp = new tt::testing::TestPlatform;
  static auto* s = new tt::agent::AgentState(tp->platform, {"https://site.test"}, tp->data_dir() / "agent-pairings.json",
                                             nullptr, {}, 47615, tt::agent::agent_routes());
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputConnection socket({data, size});
  tt::agent::HttpConnection http(socket, {});
  for (int i = 0; i < 16; ++i) {
    auto request = http.next_request();
    if (!request) break;
    if (!http.send(tt::agent::handle_agent_request(state(), *request))) break;
  }
  return 0;
}
