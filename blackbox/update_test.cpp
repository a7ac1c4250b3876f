// Journey 7: the administrator updates the hub's software from the front-end. The test builds an
// update package the way the maker does (a ZIP archive holding the new executable `app` and the
// front-end folder `static`, its comment naming the signer and the platform), uploads it in chunks
// like the front-end, follows the verification in the system page and restarts the hub: the
// relaunch chain installs the package and starts the new `app` (a stand-in that records its
// arguments). A broken package changes nothing, and a restart brings the same hub back.

#include <signal.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <gtest/gtest.h>

#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/tree_paths.h"

namespace blackbox::update_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOldFrontEnd = "<html>the installed front-end</html>";
constexpr const char* kNewFrontEnd = "<html>the updated front-end</html>";
// The maker's signer text, which the hub's settings leave at its default.
constexpr const char* kSigner = "kestrix-update-signer1";

// The platform this test (and so the hub beside it) was built for, as packages name it.
std::string platform_triple() {
#if defined(__aarch64__)
  return "aarch64-unknown-linux-gnu";
#elif defined(__x86_64__)
  return "x86_64-unknown-linux-gnu";
#else
  return "unknown-platform";
#endif
}

struct PackageContents {
  std::optional<std::string> comment;
  bool with_static = true;
};

std::string comment_of(const std::string& signer, const std::string& triple) {
  return nlohmann::json{{"signer", signer}, {"triple", triple}}.dump();
}

// An update package as the maker's tool writes it. The executable is stored uncompressed, so a
// test can damage its bytes in place.
std::string build_package(const PackageContents& contents) {
  const fs::path file = fs::temp_directory_path() / ("kx-blackbox-package-" + std::to_string(::getpid()) + ".zip");
  const std::string executable = read_file(KX_FAKE_APP_EXECUTABLE);
  const std::string front_end = kNewFrontEnd;
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return {};
  zip_source_t* app = zip_source_buffer(archive, executable.data(), executable.size(), 0);
  const zip_int64_t app_index = zip_file_add(archive, "app", app, ZIP_FL_ENC_UTF_8);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(app_index), ZIP_CM_STORE, 0);
  zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(app_index), 0, ZIP_OPSYS_UNIX,
                                   static_cast<zip_uint32_t>(0100755) << 16);
  if (contents.with_static) {
    zip_dir_add(archive, "static", ZIP_FL_ENC_UTF_8);
    zip_dir_add(archive, "static/spa", ZIP_FL_ENC_UTF_8);
    zip_source_t* index = zip_source_buffer(archive, front_end.data(), front_end.size(), 0);
    zip_file_add(archive, "static/spa/index.html", index, ZIP_FL_ENC_UTF_8);
  }
  if (contents.comment) {
    zip_set_archive_comment(archive, contents.comment->data(), static_cast<zip_uint16_t>(contents.comment->size()));
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return {};
  }
  std::string bytes = read_file(file);
  fs::remove(file);
  return bytes;
}

std::string good_package() { return build_package({comment_of(kSigner, platform_triple())}); }

// How a front-end writes where a chunk ends: past its last byte, or at its last byte.
enum class EndStyle { Exclusive, Inclusive };

// The multipart form of one chunk, with the fields the front-end's uploader sends.
std::string chunk_form(const std::string& boundary, const std::string& whole, std::size_t start, std::size_t end,
                       std::size_t chunk, std::size_t chunks, EndStyle style = EndStyle::Exclusive) {
  auto field = [&](const std::string& name, const std::string& value) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     whole.substr(start, end - start) + "\r\n";
  body += field("file_name", "build.zip");
  body += field("start", std::to_string(start));
  body += field("end", std::to_string(style == EndStyle::Inclusive ? end - 1 : end));
  body += field("size", std::to_string(whole.size()));
  body += field("chunk", std::to_string(chunk));
  body += field("chunks", std::to_string(chunks));
  body += field("chunk_size", std::to_string(end - start));
  return body + "--" + boundary + "--\r\n";
}

// Uploads `package` in chunks of `chunk_size` bytes; the answers' bodies, in order.
std::vector<Response> upload(HttpClient& admin, const std::string& package, std::size_t chunk_size,
                             EndStyle style = EndStyle::Exclusive) {
  const std::string boundary = "----kxBlackboxBoundary5d1e";
  const std::size_t chunks = std::max<std::size_t>(1, (package.size() + chunk_size - 1) / chunk_size);
  std::vector<Response> answers;
  for (std::size_t chunk = 1; chunk <= chunks; ++chunk) {
    const std::size_t start = (chunk - 1) * chunk_size;
    const std::size_t end = std::min(package.size(), start + chunk_size);
    answers.push_back(admin.send_raw(boost::beast::http::verb::post, "/api/system/application/update/source",
                                     chunk_form(boundary, package, start, end, chunk, chunks, style),
                                     "multipart/form-data; boundary=" + boundary));
  }
  return answers;
}

// The update record of the system page once the verification has ended (its progress reached 1
// or it names an error); null when it did not end within the wait.
nlohmann::json finished_update(HttpClient& admin) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    const auto page = admin.get("/api/system").json();
    if (!page.is_discarded()) {
      const auto& record = page["data"]["status"]["application_update"];
      if (record.is_object() && (record["pct_done"] == 1.0 || !record["error"].is_null())) return record;
    }
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

HttpClient admin_of(const Hub& hub) {
  HttpClient admin(hub.ports().http);
  const auto login = admin.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}});
  EXPECT_EQ(login.json()["data"]["login"], true) << login.body;
  return admin;
}

// The front-end an earlier installation put in place.
void install_front_end(const fs::path& root) {
  fs::create_directories(root / "static" / "spa");
  std::ofstream(root / "static" / "spa" / "index.html") << kOldFrontEnd;
}

// Waits until no child of the test is left (the relaunch chain has run out), reaping each; the
// exit statuses of those that ended.
std::vector<int> reap_all(std::chrono::seconds limit) {
  std::vector<int> statuses;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, WNOHANG);
    if (ended > 0) {
      statuses.push_back(status);
      continue;
    }
    if (ended == -1) break;  // no child left
    std::this_thread::sleep_for(10ms);
  }
  return statuses;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  // The sanitized executables are large: compare them a block at a time.
  std::vector<char> x(1 << 20), y(1 << 20);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return left.eof() && right.eof();
}

// Sends an update upload of `declared` body bytes without a session, but only the first few
// kilobytes of its body, and waits up to `limit` for the answer with the rest still unsent.
Response half_sent_anonymous_upload(std::uint16_t port, std::size_t declared, std::chrono::seconds limit) {
  namespace asio = boost::asio;
  namespace beast_http = boost::beast::http;
  try {
    asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint{asio::ip::make_address("127.0.0.1"), port});
    const std::string boundary = "----kxBlackboxBoundary5d1e";
    const std::string head = "POST /api/system/application/update/source HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(port) + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
    const std::string start = "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n" + std::string(4096, 'x');
    asio::write(stream, asio::buffer(head + start));
    boost::beast::flat_buffer buffer;
    beast_http::response_parser<beast_http::string_body> parser;
    boost::beast::error_code failed;
    stream.expires_after(limit);
    beast_http::async_read(stream, buffer, parser, [&](boost::beast::error_code error, std::size_t) { failed = error; });
    io.run();
    if (failed) return Response{0, "no answer: " + failed.message()};
    auto response = parser.release();
    return Response{response.result_int(), std::move(response.body())};
  } catch (const std::exception& failure) {
    return Response{0, std::string("no answer: ") + failure.what()};
  }
}

TEST(SelfUpdate, AChunkedPackageIsVerifiedAndInstalledByTheRelaunchChain) {
  ASSERT_TRUE(adopt_orphans());
  Hub hub(install_front_end);
  ASSERT_TRUE(hub.ready()) << hub.log();
  ASSERT_EQ(HttpClient(hub.ports().http).get("/").body, kOldFrontEnd);
  HttpClient admin = admin_of(hub);

  const std::string package = good_package();
  ASSERT_FALSE(package.empty());
  // Small chunks, so that the package takes several; this front-end writes an inclusive end,
  // which the hub does not rely on.
  const std::size_t chunk_size = package.size() / 3 + 1;
  const auto answers = upload(admin, package, chunk_size, EndStyle::Inclusive);
  ASSERT_EQ(answers.size(), 3U);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_EQ(answers[i].status, 200U) << answers[i].body;
    const auto json = answers[i].json();
    EXPECT_EQ(json["message"], "application source upload in progress") << answers[i].body;
    EXPECT_EQ(json["data"]["chunk"], i + 1) << answers[i].body;
    EXPECT_EQ(json["data"]["chunks"], 3) << answers[i].body;
    EXPECT_EQ(json["data"]["file_size"], package.size()) << answers[i].body;
  }

  const auto record = finished_update(admin);
  ASSERT_TRUE(record.is_object()) << hub.log();
  EXPECT_TRUE(record["error"].is_null()) << record.dump();
  EXPECT_EQ(record["messages"], (nlohmann::json{"Extracting update files...", "Verified update contents...",
                                                "Extracted new resources...application will update on restart."}))
      << record.dump();
  // Staged only: the running hub and its front-end are as they were until the restart.
  EXPECT_EQ(admin.get("/").body, kOldFrontEnd);
  EXPECT_FALSE(fs::exists(hub.root() / "app"));

  const auto restart = admin.post("/api/system/application/restart", nlohmann::json::object());
  ASSERT_EQ(restart.status, 200U) << restart.body;
  const auto ended = hub.stop(0, 30s);  // no signal: waits for the hub's own end
  ASSERT_TRUE(ended) << hub.log();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << hub.log();

  // The chain: the restarted hub finds the staged update and relaunches itself with "-bu", which
  // backs the executable up and relaunches the backup with "-up", which installs the package and
  // starts the new `app` without arguments.
  const auto chain = reap_all(60s);
  const std::string log = hub.log();
  EXPECT_EQ(chain.size(), 4U) << log;
  for (int status : chain) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_EQ(read_file(hub.root() / "fake_app.calls"), "\n") << "one plain start of the new app\n" << log;
  for (const char* step : {"Relaunching to begin backup binary...", "Relaunching from backup binary...",
                           "Applying application update...", "Relaunching from main binary..."}) {
    EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
  }
  EXPECT_TRUE(same_bytes(hub.root() / "app", KX_FAKE_APP_EXECUTABLE));
  EXPECT_EQ(fs::status(hub.root() / "app").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_TRUE(same_bytes(hub.root() / "app.bkup", KX_APP_EXECUTABLE)) << "the previous executable is kept";
  EXPECT_EQ(read_file(hub.root() / "static" / "spa" / "index.html"), kNewFrontEnd);
  EXPECT_FALSE(fs::exists(hub.root() / "temp" / ".update"));
}

// A package that fails its checks leaves the running hub, its executable and its front-end as
// they were; the staging folder goes; and a restart brings the same hub back on the same root.
TEST(SelfUpdate, ABrokenPackageChangesNothingAndARestartBringsTheSameHubBack) {
  ASSERT_TRUE(adopt_orphans());
  Hub hub(install_front_end);
  ASSERT_TRUE(hub.ready()) << hub.log();
  ASSERT_EQ(HttpClient(hub.ports().http).get("/").body, kOldFrontEnd);
  HttpClient admin = admin_of(hub);

  const std::string good = good_package();
  ASSERT_FALSE(good.empty());
  std::string damaged = good;
  // A byte of the stored executable: its CRC-32 no longer matches.
  const auto executable_at = damaged.find("\x7f" "ELF");
  ASSERT_NE(executable_at, std::string::npos);
  damaged[executable_at + 100] = static_cast<char>(damaged[executable_at + 100] ^ 0x5a);

  // Only an administrator updates the software.
  HttpClient guest(hub.ports().http);
  ASSERT_EQ(guest.post("/api/auth/login", {{"username", "guest"}, {"password", kReservedUsersPassword}})
                .json()["data"]["login"],
            true);
  for (const auto& answer : upload(guest, good, 1 << 20)) {
    EXPECT_EQ(answer.json()["error"]["code"], 1) << answer.body;
  }
  EXPECT_FALSE(fs::exists(hub.root() / "temp" / ".update"));
  // Nor does anyone without a session, who is turned away on the request's head: the hub does not
  // wait for a body it would not take.
  const auto anonymous = half_sent_anonymous_upload(hub.ports().http, 40 << 20, 10s);
  ASSERT_EQ(anonymous.status, 200U) << anonymous.body;
  EXPECT_EQ(anonymous.json()["error"]["code"], 16) << anonymous.body;
  EXPECT_FALSE(fs::exists(hub.root() / "temp" / ".update"));

  struct Case {
    const char* name;
    std::string package;
    const char* error;
  };
  const std::vector<Case> cases{
      {"another signer", build_package({comment_of("someone-else-signer999", platform_triple())}), "InvalidSignature"},
      {"no signature", build_package({std::nullopt}), "InvalidSignature"},
      {"another platform", build_package({comment_of(kSigner, "sparc-sun-solaris2")}), "InvalidArchitecture"},
      {"a damaged entry", damaged, "InstallError"},
      {"a truncated archive", good.substr(0, good.size() / 2), "ArchiveNotFound"},
      {"no front-end in it", build_package({comment_of(kSigner, platform_triple()), false}), "InstallError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& answer : upload(admin, c.package, 1 << 20)) ASSERT_EQ(answer.status, 200U) << answer.body;
    const auto record = finished_update(admin);
    ASSERT_TRUE(record.is_object()) << hub.log();
    EXPECT_EQ(record["error"], c.error) << record.dump();
    EXPECT_EQ(record["messages"].back(), std::string("Error: ") + c.error) << record.dump();
    EXPECT_FALSE(fs::exists(hub.root() / "temp" / ".update"));
    EXPECT_EQ(admin.get("/").body, kOldFrontEnd);
    EXPECT_FALSE(fs::exists(hub.root() / "app"));
  }

  const auto restart = admin.post("/api/system/application/restart", nlohmann::json::object());
  ASSERT_EQ(restart.status, 200U) << restart.body;
  ASSERT_TRUE(hub.follow_relaunch()) << hub.log();
  ASSERT_TRUE(hub.ready()) << hub.log();
  const std::string log = hub.log();
  EXPECT_EQ(log.find("Relaunching to begin backup binary..."), std::string::npos) << "nothing was staged\n" << log;
  EXPECT_FALSE(fs::exists(hub.root() / "fake_app.calls"));
  HttpClient again = admin_of(hub);
  EXPECT_EQ(again.get("/").body, kOldFrontEnd);
  EXPECT_TRUE(again.get("/api/system").json()["data"]["status"]["application_update"].is_null())
      << "a new process begins with no update record";

  const auto status = hub.stop(SIGTERM);
  ASSERT_TRUE(status) << hub.log();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << hub.log();
}

}  // namespace
}  // namespace blackbox::update_test
