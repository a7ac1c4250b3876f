// A hub started while its HTTP port and its recipe socket's port are held by outgoing connections
// (their local ends, as the machine's own clients hold ephemeral ports): it runs on, its
// WebSocket answers, each held door opens once its port is free, the administrator logs in while
// the recipe port is still held (the device runtime started without it), and a recipe connects
// once that port is free too.

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "blackbox/eventually.h"
#include "blackbox/http_client.h"
#include "blackbox/hub.h"
#include "blackbox/tree_paths.h"

namespace blackbox::port_held_test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr int kComplete = 9;

bool listens(std::uint16_t port) {
  asio::io_context io;
  tcp::socket probe(io);
  boost::system::error_code error;
  probe.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

// 127.0.0.1:`port` as the local end of a connection to a listener of its own: nothing listens on
// it, yet the hub cannot bind it while the connection lives.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port)
      : peer_(io_, {asio::ip::make_address("127.0.0.1"), 0}), client_(io_), accepted_(io_) {
    client_.open(tcp::v4());
    client_.bind({asio::ip::make_address("127.0.0.1"), port});
    client_.connect(peer_.local_endpoint());
    accepted_ = peer_.accept();
    // Made before the hub is started: the hub must not inherit them, or its copies would hold
    // the port after the release.
    for (const int fd : {peer_.native_handle(), client_.native_handle(), accepted_.native_handle()}) {
      ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
  }
  // A reset: nothing of the connection stays behind on the port.
  void release() {
    boost::system::error_code ignored;
    client_.set_option(asio::socket_base::linger(true, 0), ignored);
    client_.close(ignored);
    accepted_.close(ignored);
  }

 private:
  asio::io_context io_;
  tcp::acceptor peer_;
  tcp::socket client_;
  tcp::socket accepted_;
};

// The port of the section `[servers.<name>]` of the settings the hub is about to read.
std::uint16_t settings_port(const fs::path& root, const std::string& name) {
  const std::string text = read_file(root / "settings.toml");
  const auto section = text.find("[servers." + name + "]");
  const auto port = text.find("port = ", section);
  return static_cast<std::uint16_t>(std::stoul(text.substr(port + 7)));
}

TEST(PortHeld, TheHubRunsOnAndOpensEachHeldDoorOnceItsPortIsFree) {
  std::unique_ptr<HeldPort> http;
  std::unique_ptr<HeldPort> recipes;
  Hub hub([&](const fs::path& root) {
    http = std::make_unique<HeldPort>(settings_port(root, "http"));
    recipes = std::make_unique<HeldPort>(settings_port(root, "tcp"));
  });
  const auto& ports = hub.ports();
  const std::string http_address = "127.0.0.1:" + std::to_string(ports.http);
  const std::string tcp_address = "127.0.0.1:" + std::to_string(ports.tcp);

  // Both failures said, the process alive, its WebSocket door open.
  ASSERT_TRUE(eventually([&] {
    const auto log = hub.log();
    return log.find("HTTP server cannot listen on " + http_address + ": Address already in use") != std::string::npos &&
           log.find("TCP Socket cannot listen on " + tcp_address + ": Address already in use") != std::string::npos;
  })) << hub.log();
  EXPECT_TRUE(eventually([&] { return listens(ports.ws); })) << hub.log();
  EXPECT_FALSE(listens(ports.http));
  EXPECT_EQ(hub.log().find("Error spawning"), std::string::npos) << hub.log();

  // The HTTP port comes free: the hub answers and the administrator (made by the device runtime,
  // which did not wait for the recipe socket) logs in.
  http->release();
  ASSERT_TRUE(hub.ready()) << hub.log();
  HttpClient admin(ports.http);
  const auto login = admin.post("/api/auth/login", {{"username", "admin"}, {"password", kReservedUsersPassword}});
  ASSERT_TRUE(login.json()["data"]["user_id"].is_string()) << login.status << " " << login.body << hub.log();
  const std::string id = login.json()["data"]["user_id"];
  EXPECT_FALSE(listens(ports.tcp));

  // The recipe port comes free: the socket opens and the README's example recipe registers there.
  recipes->release();
  ASSERT_TRUE(eventually([&] { return hub.log().find("TCP Socket listening on: " + tcp_address) != std::string::npos; }))
      << hub.log();
  const std::string code = read_file(fs::path(KX_SOURCE_DIR) / "examples" / "first_recipe.py");
  ASSERT_FALSE(code.empty());
  const auto queued = admin.post("/api/app/recipe/queue/" + id, {{"code", code}});
  ASSERT_EQ(queued.status, 200U) << queued.body;
  EXPECT_TRUE(eventually([&] {
    return admin.get("/api/app/recipe/status?user_id=" + id).json()["data"]["recipe"]["status"] == kComplete;
  })) << hub.log();
  const auto output = admin.post("/api/app/recipe/data/" + id, {{"stdout", {{"size", 0}, {"modified", 0}}}});
  const auto stdout_text = output.json()["data"]["stdout"];
  ASSERT_TRUE(stdout_text.is_string()) << output.body;
  EXPECT_NE(stdout_text.get<std::string>().find("['register_process', 'ack']"), std::string::npos) << output.body;
  EXPECT_NE(hub.log().find("HTTP server listening on: " + http_address), std::string::npos) << hub.log();
}

}  // namespace
}  // namespace blackbox::port_held_test
