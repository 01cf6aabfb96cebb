// The development site that scripts/run serves: it writes the certificate it serves
// with, and answers the boot page's check, the dashboard and the catalogue list; the
// dashboard's ready-made calls do what they show.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "shell/shell_support.hpp"
#include "support/fake_desktop.hpp"
#include "support/fixed_machine_facts.hpp"
#include "support/test_platform.hpp"
#include "support/tree_files.hpp"
#include "tt/tweaks/catalogue.hpp"
#include "tt/tweaks/data_folder.hpp"

extern char** environ;

namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

unsigned short free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// The site's process, ended when the test ends.
class RunningSite {
 public:
  RunningSite(unsigned short port, const std::filesystem::path& cert) {
    const std::string port_text = std::to_string(port), cert_text = cert.string();
    const char* argv[] = {TT_DEVSITE, "--port", port_text.c_str(), "--cert", cert_text.c_str(), nullptr};
    started_ = posix_spawn(&pid_, TT_DEVSITE, nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
  }
  ~RunningSite() {
    if (!started_) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return started_; }

 private:
  pid_t pid_ = 0;
  bool started_ = false;
};

struct Answer {
  unsigned status = 0;
  std::string content_type, body, peer_pem;
};

Answer get(unsigned short port, const std::string& target) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  asio::ssl::stream<tcp::socket> stream(io, tls);
  stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  stream.handshake(asio::ssl::stream_base::client);
  Answer answer;
  if (X509* peer = SSL_get1_peer_certificate(stream.native_handle())) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, peer);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    answer.peer_pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    X509_free(peer);
  }
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  answer.status = response.result_int();
  answer.content_type = std::string(response[http::field::content_type]);
  answer.body = response.body();
  return answer;
}

TEST(DevelopmentSite, ServesTheDashboardWithTheCertificateItWrote) {
  const auto folder = std::filesystem::temp_directory_path() / ("tt-devsite-test-" + std::to_string(getpid()));
  const auto cert = folder / "cert.pem";
  const unsigned short port = free_port();
  {
    RunningSite site(port, cert);
    ASSERT_TRUE(site.started());
    for (int i = 0; i < 100 && !std::filesystem::exists(cert); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::exists(cert)) << "no certificate written";

    const Answer check = get(port, "/favicon.ico?ping=1");
    EXPECT_EQ(check.status, 204u);
    EXPECT_EQ(check.peer_pem, tt::testing::read_bytes(cert)) << "the site serves with another certificate than it wrote";

    const Answer dashboard = get(port, "/apps");
    EXPECT_EQ(dashboard.status, 200u);
    EXPECT_TRUE(dashboard.content_type.starts_with("text/html"));
    EXPECT_NE(dashboard.body.find("window.nolvo.invoke"), std::string::npos);

    const Answer listed = get(port, "/catalogue.json");
    ASSERT_EQ(listed.status, 200u);
    const auto list = nlohmann::json::parse(listed.body);
    const auto& tweaks = tt::tweaks::init_builtin_spec().tweaks;
    ASSERT_EQ(list.size(), tweaks.size());
    EXPECT_EQ(list.front().at("id"), tweaks.front().id);
    EXPECT_EQ(list.front().at("label"), tweaks.front().label);

    EXPECT_EQ(get(port, "/elsewhere").status, 404u);
  }
  std::filesystem::remove_all(folder);
}

// The arguments of one of the dashboard's ready-made calls, as the page sends them;
// null when the dashboard has none, or none written as JSON.
nlohmann::json dashboard_preset(std::string_view command) {
  const std::string page = tt::testing::read_bytes(TT_DEVSITE_DASHBOARD);
  const auto at = page.find(fmt::format("[\"{}\",", command));
  if (at == std::string::npos) return nullptr;
  std::istringstream rest(page.substr(at));
  nlohmann::json preset;
  try {
    rest >> preset;  // reads the one JSON value there and stops after it
  } catch (const nlohmann::json::exception& e) {
    ADD_FAILURE() << command << "'s preset is not JSON: " << e.what();
    return nullptr;
  }
  return preset.at(1);
}

TEST(DevelopmentSite, TheDashboardsCrosshairCallShowsTheOverlay) {
  const nlohmann::json args = dashboard_preset("show_crosshair");
  ASSERT_TRUE(args.is_object()) << "no show_crosshair preset in the dashboard";

  tt::testing::TestPlatform tp;
  auto desktop = std::make_shared<tt::testing::FakeDesktop>();
  auto context = std::make_shared<tt::shell::CommandContext>(tt::shell::CommandContext{
      tp.platform, tt::shell::AppState{std::make_shared<tt::tweaks::BackupStore>(tt::tweaks::data_dir(tp.platform) /
                                                                                "backup.json")},
      tt::shell::seeded_machine_facts(), {}, [desktop] { return std::shared_ptr<tt::webview::AppHandle>(desktop); }});
  tt::shell::Dispatcher dispatcher(context, std::make_shared<tt::shell::BlockingPool>());
  const auto app = tt::shell::app_context(tt::shell::parse_site_url("https://rereva.example").value());
  const tt::webview::Caller dashboard{"main", "https://rereva.example/apps"};

  EXPECT_EQ(tt::testing::call(app, dispatcher, dashboard, "show_crosshair", args.dump()), "ok null");
  const auto specs = desktop->specs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs.front().label, "crosshair");
  EXPECT_EQ(tt::testing::call(app, dispatcher, dashboard, "hide_crosshair"), "ok null");
}

TEST(DevelopmentSite, TheDashboardsPingCallTimesItsTarget) {
  const nlohmann::json args = dashboard_preset("ping_targets");
  ASSERT_TRUE(args.is_object()) << "no ping_targets preset in the dashboard";
  tt::testing::TestPlatform tp;
  auto context = std::make_shared<tt::shell::CommandContext>(tt::shell::CommandContext{
      tp.platform, tt::shell::AppState{std::make_shared<tt::tweaks::BackupStore>(tt::tweaks::data_dir(tp.platform) /
                                                                                "backup.json")},
      tt::shell::seeded_machine_facts(), {}, {}});
  tt::shell::Dispatcher dispatcher(context, std::make_shared<tt::shell::BlockingPool>());
  const auto app = tt::shell::app_context(tt::shell::parse_site_url("https://rereva.example").value());
  const tt::webview::Caller dashboard{"main", "https://rereva.example/apps"};
  // Nothing need answer on the port: the reply lists the target with its three tries.
  const std::string reply = tt::testing::call(app, dispatcher, dashboard, "ping_targets", args.dump());
  ASSERT_TRUE(reply.starts_with("ok ")) << reply;
  const auto results = nlohmann::json::parse(reply.substr(3));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["id"], "this PC");
  EXPECT_EQ(results[0]["samples"].size(), 3u);
}

}  // namespace
