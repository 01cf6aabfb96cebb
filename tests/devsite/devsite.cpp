// A local development site for scripts/run: an https server on the loopback interface
// with a throw-away certificate, whose dashboard drives the program's window commands.
//
//   tt-devsite --port <port> --cert <file>
//
// At start it makes a new key (kept in memory only) and a self-signed certificate for
// 127.0.0.1, writes the certificate to <file> (which the development build of the
// program trusts for its web view alone, never system-wide), then serves:
//   /favicon.ico     an empty answer, for the boot page's reachability check
//   /apps            the dashboard
//   /catalogue.json  the ids and labels of the catalogue's tweaks
// It runs until it is ended.

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tt/tweaks/catalogue.hpp"

extern const std::string_view tt_devsite_dashboard_html;

namespace {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

[[noreturn]] void die(std::string_view what) {
  std::fprintf(stderr, "tt-devsite: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

// A new P-256 key and a certificate for 127.0.0.1 signed by it, valid for one day.
std::pair<Key, Cert> throw_away_certificate() {
  Key key(EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) die("couldn't make a key");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) die("no random bytes");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                                   std::pair{NID_ext_key_usage, "serverAuth"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert.get(), ext, -1) != 1) die("couldn't fill in the certificate");
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) die("couldn't sign the certificate");
  return {std::move(key), std::move(cert)};
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// The certificate file appears whole or not at all: the run script waits for it.
void write_certificate(const std::filesystem::path& path, const std::string& pem) {
  std::filesystem::create_directories(path.parent_path());
  const auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << pem;
    if (!out.flush()) die("couldn't write " + temporary);
  }
  std::filesystem::rename(temporary, path);
}

std::string catalogue_json() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& tweak : tt::tweaks::init_builtin_spec().tweaks) {
    list.push_back({{"id", tweak.id}, {"label", tweak.label}, {"operations", tweak.ops.size()}});
  }
  return list.dump();
}

http::response<http::string_body> answer(const http::request<http::string_body>& request) {
  const std::string_view target(request.target().data(), request.target().size());
  const std::string_view path = target.substr(0, target.find('?'));
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::cache_control, "no-store");
  if (request.method() != http::verb::get) {
    response.result(http::status::method_not_allowed);
  } else if (path == "/favicon.ico") {
    response.result(http::status::no_content);
  } else if (path == "/apps") {
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.body() = std::string(tt_devsite_dashboard_html);
  } else if (path == "/catalogue.json") {
    response.set(http::field::content_type, "application/json");
    response.body() = catalogue_json();
  } else {
    response.result(http::status::not_found);
    response.set(http::field::content_type, "text/plain");
    response.body() = "not here";
  }
  response.keep_alive(false);
  response.prepare_payload();
  return response;
}

void serve(tcp::socket socket, ssl::context& tls) {
  boost::system::error_code error;
  ssl::stream<tcp::socket> stream(std::move(socket), tls);
  stream.handshake(ssl::stream_base::server, error);
  if (error) return;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(stream, buffer, request, error);
  if (error) return;
  http::write(stream, answer(request), error);
  stream.shutdown(error);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short port = 0;
  std::filesystem::path cert_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--port") port = static_cast<unsigned short>(std::stoul(argv[i + 1]));
    if (flag == "--cert") cert_file = argv[i + 1];
  }
  if (port == 0 || cert_file.empty()) die("usage: tt-devsite --port <port> --cert <file>");

  auto [key, cert] = throw_away_certificate();
  ssl::context tls(ssl::context::tls_server);
  if (SSL_CTX_use_certificate(tls.native_handle(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls.native_handle(), key.get()) != 1) {
    die("couldn't set up TLS");
  }

  asio::io_context io;
  boost::system::error_code error;
  tcp::acceptor acceptor(io);
  const tcp::endpoint where(asio::ip::address_v4::loopback(), port);
  acceptor.open(where.protocol(), error);
  if (!error) acceptor.bind(where, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) die(fmt::format("couldn't listen on 127.0.0.1:{}: {}", port, error.message()));

  write_certificate(cert_file, pem_of(cert.get()));
  std::printf("serving https://127.0.0.1:%u\n", port);
  std::fflush(stdout);
  for (;;) {
    tcp::socket socket(io);
    acceptor.accept(socket, error);
    if (error) continue;
    // One short-lived thread per connection: a page load makes a handful of requests.
    std::thread([socket = std::move(socket), &tls]() mutable { serve(std::move(socket), tls); }).detach();
  }
}
