#include "loopback_site.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

namespace tt::e2e {
namespace asio = boost::asio;
using asio::ip::tcp;

LoopbackSite::LoopbackSite(Mode mode)
    : mode_(mode), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  accept_thread_ = std::thread([this] { accept_loop(); });
}

LoopbackSite::~LoopbackSite() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    boost::system::error_code ignored;
    for (auto& socket : open_) socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
  changed_.notify_all();
  {
    // A blocked accept wakes only for a connection.
    boost::system::error_code ignored;
    tcp::socket wake(io_);
    wake.connect(acceptor_.local_endpoint(), ignored);
  }
  accept_thread_.join();
  for (auto& t : connections_) t.join();
}

std::string LoopbackSite::origin() const {
  return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port());
}

void LoopbackSite::page(std::string path, std::string content_type, std::string body) {
  std::lock_guard lock(mutex_);
  pages_[std::move(path)] = {std::move(content_type), std::move(body)};
}

void LoopbackSite::redirect(std::string path, std::string location) {
  std::lock_guard lock(mutex_);
  redirects_[std::move(path)] = std::move(location);
}

std::vector<std::string> LoopbackSite::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

bool LoopbackSite::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return targets_.size() >= count; });
}

std::optional<std::string> LoopbackSite::next_report(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return !reports_.empty(); })) return std::nullopt;
  std::string report = std::move(reports_.front());
  reports_.pop_front();
  return report;
}

unsigned short LoopbackSite::closed_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const unsigned short port = probe.local_endpoint().port();
  probe.close();
  return port;
}

void LoopbackSite::accept_loop() {
  for (;;) {
    boost::system::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    std::lock_guard lock(mutex_);
    if (error || stopping_) return;
    connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
}

void LoopbackSite::serve(tcp::socket socket) {
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    open_.push_back(shared);
  }
  boost::system::error_code error;
  asio::streambuf buffer;
  const std::size_t head_size = asio::read_until(*shared, buffer, "\r\n\r\n", error);
  if (error) return;
  std::string data(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  const std::string head = data.substr(0, head_size);
  std::string body = data.substr(head_size);

  const auto line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  const std::string method = request_line.substr(0, sp1);
  const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);

  std::size_t length = 0;
  if (const auto at = head.find("\r\nContent-Length: "); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 18, nullptr, 10);
  }
  if (body.size() < length) {
    std::string rest(length - body.size(), '\0');
    asio::read(*shared, asio::buffer(rest), error);
    if (error) return;
    body += rest;
  }

  std::string status = "404 Not Found", content_type = "text/plain", reply_body = "not here", location;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    if (method == "POST" && target == "/report") {
      reports_.push_back(body);
      status = "204 No Content";
      reply_body.clear();
    } else if (auto to = redirects_.find(target.substr(0, target.find('?'))); to != redirects_.end()) {
      status = "302 Found";
      location = fmt::format("Location: {}\r\n", to->second);
      reply_body.clear();
    } else if (auto it = pages_.find(target.substr(0, target.find('?'))); it != pages_.end()) {
      status = "200 OK";
      content_type = it->second.first;
      reply_body = it->second.second;
    }
  }
  changed_.notify_all();
  if (mode_ == Mode::silent) {
    // Keep the connection open without a word until the site stops.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
    return;
  }
  const std::string reply = fmt::format(
      "HTTP/1.1 {}\r\n{}Content-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{}",
      status, location, content_type, reply_body.size(), reply_body);
  asio::write(*shared, asio::buffer(reply), error);
  shared->shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace tt::e2e
