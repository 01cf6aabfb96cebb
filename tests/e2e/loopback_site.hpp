#pragma once
// A web site on the loopback interface for the window tests: it serves fixed pages,
// collects what pages POST to /report, and can instead accept connections and never
// answer. Each site listens on its own free port, so each is its own origin.

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tt::e2e {

class LoopbackSite {
 public:
  enum class Mode { answering, silent };

  explicit LoopbackSite(Mode mode = Mode::answering);
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Serves `body` at `path` (without query) to GET requests.
  void page(std::string path, std::string content_type, std::string body);

  // Answers GET requests for `path` with a 302 redirect to `location`.
  void redirect(std::string path, std::string location);

  // The request targets seen so far ("/favicon.ico?ping=1"), in arrival order.
  std::vector<std::string> targets() const;
  // Waits until at least `count` requests arrived; false on timeout.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // The next body POSTed to /report, or nothing on timeout.
  std::optional<std::string> next_report(std::chrono::milliseconds timeout);

  // A port on which nothing listens.
  static unsigned short closed_port();

 private:
  void accept_loop();
  void serve(boost::asio::ip::tcp::socket socket);

  Mode mode_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, std::pair<std::string, std::string>> pages_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> targets_;
  std::deque<std::string> reports_;
  std::vector<std::thread> connections_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_;
};

}  // namespace tt::e2e
