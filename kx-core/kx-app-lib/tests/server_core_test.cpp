// The server's assembly: worker job queues, request capabilities, the error rule at the handler
// boundary, static files and the Server builder run on loopback.

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/jobs/memory_queue.h"
#include "kx-core/kx-app-lib/server/http/handler.h"
#include "kx-core/kx-app-lib/server/server.h"
#include "kx-core/kx-app-lib/server/utils/static_files.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-app-lib/web/request/capabilities.h"
#include "kx-core/kx-db/tests/test_support.h"
#include "kx-core/kx-util/tests/held_port.h"

namespace server_core_test {
namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
namespace fs = std::filesystem;
using namespace kx_app_lib;
using server::http::Exchange;
using server::http::Request;
using server::http::Response;

// Builds an HTTP/1.1 request (version 11) for target with a bare loopback Host; fetch replaces
// that host with one that carries the port.
Request get(std::string target, beast_http::verb verb = beast_http::verb::get) {
  Request request{verb, target, 11};
  request.set(beast_http::field::host, "127.0.0.1");
  return request;
}

// A pool on a copy of the made database.
kx_db::Pool pool_in(const kx_db::testing::TempDir& dir) {
  // Each test gets its own copy of the template database inside its temporary folder, so no test
  // writes to the template or shares a file.
  const fs::path file = dir.path() / "app.db";
  fs::copy_file(kx_db::testing::template_database(), file);
  auto pool = kx_db::Pool::open(file);
  // A pool that fails to open throws, ending the test with the error's text.
  if (!pool) throw std::runtime_error(kx_db::to_string(pool.error()));
  return *pool;
}

// Renders a job as name@queue:arguments, e.g. "LogEventJob@default:{}".
std::string text_of(const jobs::JobRecord& r) { return r.name + "@" + r.queue + ":" + r.arguments; }

// ---- job queue ----

// What the runners did, written from the queue's threads.
struct Runs {
  // Guards both vectors, because runners on several worker threads call add at the same time.
  std::mutex mutex;
  std::vector<std::string> texts;
  // Kept in step with texts: entry i is the thread that added texts[i].
  std::vector<std::thread::id> threads;

  void add(std::string text) {
    std::lock_guard lock(mutex);
    texts.push_back(std::move(text));
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> sorted() {
    std::lock_guard lock(mutex);
    auto out = texts;
    // Sorted because runs on parallel workers finish in no fixed order.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return texts.size();
  }
  // Waits up to `limit` for at least `n` runs; the count then.
  std::size_t wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Polls every 2 ms until n runs are recorded or the deadline passes; callers compare the
    // returned count, so a time-out shows up as a mismatch and not as a hang.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return count();
  }
};

TEST(MemoryJobQueue, RunsKnownKindsRetriesFailuresAndDropsTheRest) {
  Runs runs;
  // Flaky fails on its first two runs and succeeds on the third.
  std::atomic<int> failures_left = 2;
  jobs::JobConfig config;
  config = jobs::register_job(std::move(config), "Echo", "default", 4, [&](const jobs::JobState&, std::string_view a) -> jobs::JobResult {
    runs.add("echo " + std::string(a));
    return {};
  });
  config = jobs::register_job(std::move(config), "Flaky", "default", 4, [&](const jobs::JobState&, std::string_view) -> jobs::JobResult {
    runs.add("flaky");
    if (failures_left-- > 0) return std::unexpected(std::string("not yet"));
    return {};
  });
  // Eight workers for the default queue; a queue that was never configured reports zero.
  config = jobs::set_workers(std::move(config), "default", 8);
  kx_db::testing::TempDir dir;
  jobs::MemoryJobQueue queue(std::move(config), jobs::JobState::create("JobState", pool_in(dir)));
  EXPECT_EQ(queue.workers("default"), 8U);
  EXPECT_EQ(queue.workers("other"), 0U);

  const auto handle = queue.handle();
  // Record fields as these tests use them: name, queue, retry count, retry base, time-out,
  // arguments.
  handle.store(jobs::JobRecord{"Echo", "default", 0, 2, {}, "1"});
  handle.store(jobs::JobRecord{"Flaky", "default", 3, 0, {}, "{}"});  // base 0: retried at once
  // Nobody has no registered runner, and Echo on "elsewhere" names a queue with no workers;
  // neither appears among the runs.
  handle.store(jobs::JobRecord{"Nobody", "default", 5, 0, {}, "{}"});
  handle.store(jobs::JobRecord{"Echo", "elsewhere", 0, 2, {}, "2"});
  // Stores made before start only queue the jobs; the 50 ms pause gives a queue that ran them
  // early time to show a run.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.count(), 0U) << "jobs wait until the queue starts";
  queue.start();
  // Four runs are expected: echo once and flaky three times (two failures, then a success).
  EXPECT_EQ(runs.wait_for(4), 4U);
  // The extra pause lets any unexpected fifth run show up before the sorted list is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.sorted(), (std::vector<std::string>{"echo 1", "flaky", "flaky", "flaky"}));
}

TEST(MemoryJobQueue, AFailingJobWithoutRetriesRunsOnce) {
  Runs runs;
  auto config = jobs::register_job({}, "Fail", "default", 1, [&](const jobs::JobState&, std::string_view) -> jobs::JobResult {
    runs.add("fail");
    return std::unexpected(std::string("no"));
  });
  kx_db::testing::TempDir dir;
  jobs::MemoryJobQueue queue(std::move(config), jobs::JobState::create("JobState", pool_in(dir)));
  queue.start();
  // Stored with no retries, so its single failure is final.
  queue.handle().store(jobs::JobRecord{"Fail", "default", 0, 0, {}, "{}"});
  EXPECT_EQ(runs.wait_for(1), 1U);
  // Waits past the first run so that a retry, had one been made, would be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.count(), 1U);
}

TEST(MemoryJobQueue, JobsRunOnTheQueuesOwnThreadsNotOnTheCallers) {
  Runs runs;
  auto config = jobs::register_job({}, "Echo", "default", 4, [&](const jobs::JobState&, std::string_view) -> jobs::JobResult {
    runs.add("echo");
    return {};
  });
  kx_db::testing::TempDir dir;
  jobs::MemoryJobQueue queue(std::move(config), jobs::JobState::create("JobState", pool_in(dir)));
  queue.start();
  // A handler stores its jobs from a server's I/O thread: that thread must not run them.
  asio::io_context io_thread;
  // The stores happen inside a posted handler, so they run on whatever thread runs io_thread,
  // which here is the test thread.
  asio::post(io_thread, [&] {
    for (int i = 0; i < 3; ++i) queue.handle().store(jobs::JobRecord{"Echo", "default", 0, 2, {}, "{}"});
  });
  // run_for executes the posted stores on this very thread, which is why the runner threads are
  // compared with it below.
  io_thread.run_for(std::chrono::milliseconds(100));
  ASSERT_EQ(runs.wait_for(3), 3U);
  // Locking the mutex directly keeps the threads vector from changing while it is read.
  std::lock_guard lock(runs.mutex);
  for (const auto& thread : runs.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(MemoryJobQueue, AJobPastItsTimeOutCountsAsFailedAndIsRetried) {
  Runs runs;
  std::promise<void> release;
  // A shared_future can be waited on from whichever worker thread the runner lands on.
  std::shared_future<void> released = release.get_future().share();
  // Atomic because runs happen on different threads; only the run that sees 0 hangs.
  std::atomic<int> attempt = 0;
  auto config = jobs::register_job({}, "Stuck", "default", 4, [&](const jobs::JobState&, std::string_view) -> jobs::JobResult {
    // The first run hangs (as a write on a locked database would); the retry returns at once.
    if (attempt++ == 0) {
      runs.add("hung");
      // The hang is capped at 5 s so the test cannot block forever if release is never set.
      released.wait_for(std::chrono::seconds(5));
      return {};
    }
    runs.add("retried");
    return {};
  });
  kx_db::testing::TempDir dir;
  jobs::MemoryJobQueue queue(std::move(config), jobs::JobState::create("JobState", pool_in(dir)));
  queue.start();
  // Five retries with base 0 and a 20 ms time-out, so the time-out alone causes an immediate
  // retry.
  queue.handle().store(jobs::JobRecord{"Stuck", "default", 5, 0, std::chrono::milliseconds(20), "{}"});
  // The retry runs while the first run still hangs: the time-out, not the return, failed it.
  EXPECT_EQ(runs.wait_for(2, std::chrono::seconds(3)), 2U);
  // Releases the first run so its thread is not left waiting out the 5 s cap.
  release.set_value();
  EXPECT_EQ(runs.sorted(), (std::vector<std::string>{"hung", "retried"}));
}

TEST(MemoryJobQueue, ATimedOutJobWithoutRetriesIsNotRunAgain) {
  Runs runs;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto config = jobs::register_job({}, "Stuck", "default", 4, [&](const jobs::JobState&, std::string_view) -> jobs::JobResult {
    runs.add("hung");
    released.wait_for(std::chrono::seconds(5));
    return std::unexpected(std::string("late"));
  });
  kx_db::testing::TempDir dir;
  jobs::MemoryJobQueue queue(std::move(config), jobs::JobState::create("JobState", pool_in(dir)));
  queue.start();
  // No retries and a 20 ms time-out: the run times out once and is never started again.
  queue.handle().store(jobs::JobRecord{"Stuck", "default", 0, 0, std::chrono::milliseconds(20), "{}"});
  ASSERT_EQ(runs.wait_for(1), 1U);
  // 100 ms is far past the time-out, so a retry would have started by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  // After release the runner returns its failure, and this pause lets any run caused by that late
  // failure appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runs.count(), 1U) << "its late failure is not counted a second time";
}

TEST(ServerJobs, EveryWorkerQueueRunsEightDefaultWorkers) {
  const std::vector<server::JobConfigurator> configurators{
      [](jobs::JobConfig c) { return jobs::register_job(std::move(c), "A", "default", 4, {}); },
      [](jobs::JobConfig c) { return jobs::register_job(std::move(c), "B", "slow", 2, {}); }};
  // worker_job_config applies the configurators in turn and fills queue_workers: default ends with
  // 8 and slow with 2, with one runner for each registered job.
  const auto config = server::worker_job_config(configurators);
  EXPECT_EQ(config.queue_workers.at("default"), 8U);
  EXPECT_EQ(config.queue_workers.at("slow"), 2U);
  EXPECT_EQ(config.runners.size(), 2U);
  // Even with no configurators the default queue gets eight workers.
  EXPECT_EQ(server::worker_job_config({}).queue_workers.at("default"), 8U);
}

// ---- capabilities and the error rule ----

TEST(RequestCapabilities, FindTheWorkersRequestDataOrReportItsAbsence) {
  const Request request = get("/api/x");
  server::http::RequestData empty;
  // An Exchange whose request data holds neither a database pool nor a job queue.
  Exchange bare{request, "http", {}, {}, false, &empty};
  // Looking up absent data returns an error value instead of throwing; the database error prints
  // as a Generic message.
  auto db = web::request::database_pool::db(bare);
  ASSERT_FALSE(db);
  EXPECT_EQ(error::to_string(db.error()), "Generic: \"Unable to retrieve DatabaseConnection.\"");
  EXPECT_FALSE(web::request::job_queue::queue_handle(bare));

  std::vector<jobs::JobRecord> stored;
  kx_db::testing::TempDir dir;
  server::http::RequestData full;
  full.db = pool_in(dir);
  // The handle stores records by calling this callback, so the test sees each stored job directly.
  full.jobs = jobs::JobQueueHandle([&](jobs::JobRecord r) { stored.push_back(std::move(r)); });
  Exchange rich{request, "http", {}, {}, false, &full};
  auto found = web::request::database_pool::db(rich);
  ASSERT_TRUE(found);
  EXPECT_EQ(&found->get(), &*full.db) << "a reference, not a copy";
  auto queue = web::request::job_queue::queue_handle(rich);
  ASSERT_TRUE(queue);
  // Storing through the handle that was found reaches the callback installed in full.jobs.
  queue->store(jobs::JobRecord{"LogEventJob", "default", 0, 2, {}, "{}"});
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(text_of(stored[0]), "LogEventJob@default:{}");
}

TEST(HandlerErrorRule, AnswersResponseErrorsWithTheirCodeAndHidesEverythingElse) {
  // Captures log lines so that the internal error's entry can be checked after the loop.
  kx_db::testing::LogCapture log;
  struct Case {
    error::Result<error::HttpResponse> result;
    unsigned status;
    std::string body;
  };
  // An HttpResponse passes through as it is; a ResponseCode error becomes a 200 whose body holds
  // its code and message; any other error becomes a 500 whose body gives only the error kind and
  // not its text.
  const std::vector<Case> cases{
      {error::HttpResponse{404, "application/json", R"({"status":"error"})"}, 404, R"({"status":"error"})"},
      {std::unexpected(error::Error(error::ResponseCode::UserNotFound)), 200,
       R"({"error":{"code":0,"message":"user not found"},"status":"error"})"},
      {std::unexpected(error::Error(error::Generic{"SELECT * FROM secret"})), 500,
       R"x({"message":"Generic(internal error)","status":"error"})x"},
  };
  // The target carries a query string so the log check can show that only the path is logged.
  const Request request = get("/api/thing?page=1");
  server::http::RequestData data;
  for (const Case& c : cases) {
    // A fresh Exchange for each case, all sharing the same empty request data.
    Exchange exchange{request, "http", {}, {}, false, &data};
    // handle wraps a function returning Result<HttpResponse> into a handler that turns every
    // outcome into a Response with a JSON content type.
    auto handler = server::http::handle([&](Exchange&) { return c.result; });
    const Response response = handler(exchange);
    EXPECT_EQ(response.result_int(), c.status);
    EXPECT_EQ(response.body(), c.body);
    EXPECT_EQ(response[beast_http::field::content_type], "application/json");
  }
  bool path_logged = false;
  // One captured line must be exactly the path, without its query, followed by the error kind.
  for (const auto& line : log.texts()) path_logged |= line == "Request /api/thing failed with Generic";
  EXPECT_TRUE(path_logged);
}

// ---- static files ----

class StaticFiles : public ::testing::Test {
 protected:
  // Builds static/spa with an index and one asset, a secret.txt next to the static folder, and a
  // symlink to that file inside spa.
  void SetUp() override {
    spa = dir.path() / "static" / "spa";
    fs::create_directories(spa / "assets");
    write(spa / "index.html", "<html>hub</html>");
    write(spa / "assets" / "app.js", "let a;");
    write(dir.path() / "secret.txt", "secret");
    fs::create_symlink(dir.path() / "secret.txt", spa / "leak.txt");
    // root is canonical, with symlinks resolved, because static_dir's result is compared with it
    // later.
    root = fs::canonical(spa);
  }
  // Writes through a temporary stream, which is flushed and closed at the end of the statement.
  static void write(const fs::path& file, std::string_view text) { std::ofstream(file) << text; }

  kx_db::testing::TempDir dir;
  fs::path spa;
  fs::path root;
};

TEST_F(StaticFiles, ServesFilesAndTheIndexButNothingOutsideTheFolder) {
  struct Case {
    const char* target;
    beast_http::verb verb;
    bool served;
    const char* body;
    const char* type;
  };
  // Served: the index for /, an asset with its query stripped, and HEAD with an empty body.
  // Refused: a folder, a missing file, .. in plain or percent-encoded form, the symlink leading
  // outside, an encoded NUL, and a POST.
  for (const Case& c : {
           Case{"/", beast_http::verb::get, true, "<html>hub</html>", "text/html; charset=utf-8"},
           Case{"/assets/app.js?v=2", beast_http::verb::get, true, "let a;", "text/javascript; charset=utf-8"},
           Case{"/assets/", beast_http::verb::get, false, "", ""},
           Case{"/missing.css", beast_http::verb::get, false, "", ""},
           Case{"/../secret.txt", beast_http::verb::get, false, "", ""},
           Case{"/assets/%2e%2e/%2e%2e/secret.txt", beast_http::verb::get, false, "", ""},
           Case{"/leak.txt", beast_http::verb::get, false, "", ""},
           Case{"/index.html%00.js", beast_http::verb::get, false, "", ""},
           Case{"/index.html", beast_http::verb::post, false, "", ""},
           Case{"/index.html", beast_http::verb::head, true, "", "text/html; charset=utf-8"},
       }) {
    // Tags each failure with the target of its case.
    SCOPED_TRACE(c.target);
    auto response = server::utils::serve_static(root, get(c.target, c.verb));
    // A refused request gives an empty optional, not an error response.
    ASSERT_EQ(response.has_value(), c.served);
    if (!response) continue;
    EXPECT_EQ(response->result_int(), 200U);
    EXPECT_EQ(response->body(), c.body);
    EXPECT_EQ((*response)[beast_http::field::content_type], c.type);
  }
}

TEST_F(StaticFiles, AMissingFolderIsLoggedAndARelativeRootStartsAtTheFileSystemRoot) {
  kx_db::testing::LogCapture log;
  // settings_at points the settings at the temporary folder, and static_dir resolves static/spa
  // under it to the canonical root.
  auto settings = kx_db::testing::settings_at(dir.path());
  EXPECT_EQ(server::utils::static_dir(settings), root);

  // "tmp/…" without its leading "/" names the same folder.
  settings.root = dir.path().relative_path().string();
  EXPECT_EQ(server::utils::static_dir(settings), root);

  // A folder that does not exist gives no static directory and logs an error under the utils
  // target.
  settings.root = (dir.path() / "nowhere").string();
  EXPECT_FALSE(server::utils::static_dir(settings));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().target, "kx_app_lib::server::utils");
  EXPECT_TRUE(log.lines().back().text.starts_with("Error serving static files: "));
}

// ---- the Server builder on loopback ----

Response fetch(std::uint16_t port, Request request) {
  // A fresh io_context and blocking socket for each call, so each fetch is one request on its own
  // connection.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // The server answers only requests that name it with its own port.
  request.set(beast_http::field::host, "127.0.0.1:" + std::to_string(port));
  // prepare_payload sets the body length fields to match the body before the request is written.
  request.prepare_payload();
  beast_http::write(socket, request);
  boost::beast::flat_buffer buffer;
  Response response;
  // Blocking read of one full response; the connection closes when the socket goes out of scope.
  beast_http::read(socket, buffer, response);
  return response;
}

common::system::SystemSettings loopback_settings(const fs::path& root) {
  auto settings = kx_db::testing::settings_at(root);
  // Port 0 lets the system choose a free port, which port() reports once the server is bound.
  settings.servers.http = {"127.0.0.1", 0};
  settings.deployment.secret_key = std::string(64, 'k');
  return settings;
}

TEST(ServerBuilder, RefusesToRunWithoutStateOrDatabase) {
  // A builder given no state fails at run with MissingState.
  auto missing = server::Server::create().run();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, server::ServerError::Kind::MissingState);
  EXPECT_EQ(server::to_string(missing.error()), "Missing AppState");

  kx_db::testing::TempDir dir;
  fs::path blocked = dir.path() / "file";
  std::ofstream(blocked) << "x";  // the database's folder would have to be below a file
  kx_app_lib::testing::StateHarness harness(loopback_settings(blocked));
  // The database's folder would lie below a regular file, so opening the database fails and run
  // reports a Database error.
  auto no_db = server::Server::create().register_state(harness.state).run();
  ASSERT_FALSE(no_db);
  EXPECT_EQ(no_db.error().kind, server::ServerError::Kind::Database);
  EXPECT_TRUE(server::to_string(no_db.error()).starts_with("Unable to connect to database! "));
}

TEST(ServerBuilder, ServesRoutesWithRequestDataAndBindsABusyAddressOnceFree) {
  kx_db::testing::TempDir dir;
  // Creates the database before the server starts, unlike the blocked case above.
  ASSERT_TRUE(kx_db::maybe_create_database(loopback_settings(dir.path())));
  kx_app_lib::testing::StateHarness harness(loopback_settings(dir.path()));
  // Counts job-hook calls, made once for each job queue the server creates.
  std::atomic<int> hooks{0};
  auto running = server::Server::create()
                     .register_state(harness.state)
                     .register_jobs([](jobs::JobConfig c) { return c; })
                     .register_job_hook([&](const jobs::JobQueueHandle&) { ++hooks; })
                     .register_routes([](server::router::Router<server::http::Handler>& routes) {
                       // A scope at /api/probe with a single resource, /data, that answers GET.
                       server::router::Scope<server::http::Handler> scope{"/api/probe", {}};
                       scope.resources.push_back(
                           {"/data",
                            {{"GET", server::http::handle([](Exchange& e) -> error::Result<error::HttpResponse> {
                                // Each lookup shows whether the worker passed that piece of
                                // request data to the handler, printed as true or false.
                                const bool db = web::request::database_pool::db(e).has_value();
                                const bool queue = web::request::job_queue::queue_handle(e).has_value();
                                const bool state = web::request::app_state(e).has_value();
                                return error::HttpResponse{200, "text/plain",
                                                           fmt::format("{}{}{}", db, queue, state)};
                              })}},
                            std::nullopt});
                       routes.scopes.push_back(std::move(scope));
                     })
                     .run();
  ASSERT_TRUE(running) << server::to_string(running.error());
  std::shared_ptr<server::http::RunningServer> server = *running;
  EXPECT_EQ(hooks.load(), 4) << "one queue per worker";

  // All three pieces are present, so the body is "truetruetrue".
  EXPECT_EQ(fetch(server->port(), get("/api/probe/data")).body(), "truetruetrue");
  // Unknown paths inside the scope and outside every scope both answer 404.
  EXPECT_EQ(fetch(server->port(), get("/api/probe/none")).result_int(), 404U);
  EXPECT_EQ(fetch(server->port(), get("/nothing/here")).result_int(), 404U);

  // A second server on the busy port runs unbound and binds it once the first has stopped.
  const auto port = server->port();
  auto busy = loopback_settings(dir.path());
  busy.servers.http.port = port;
  kx_app_lib::testing::StateHarness second(busy);
  auto waiting = server::Server::create().register_state(second.state).run();
  ASSERT_TRUE(waiting) << server::to_string(waiting.error());
  // Port 0 means the second server has not yet bound its address.
  EXPECT_EQ((*waiting)->port(), 0);

  // wait runs on another thread while stop is called here; join returns once wait does.
  std::thread waiter([server] { server->wait(); });
  server->stop();
  waiter.join();
  // eventually polls until the second server reports the freed port as its own.
  ASSERT_TRUE(kx_util::testing::eventually([&] { return (*waiting)->port() == port; }));
  // This request now reaches the second server on the reused port.
  EXPECT_EQ(fetch(port, get("/api/probe/none")).result_int(), 404U);
  (*waiting)->stop();

  // A stopped server frees its port at once, though its handle still lives (the manager keeps
  // it): a relaunched hub binds the same port at its start.
  kx_app_lib::testing::StateHarness third(busy);
  auto again = server::Server::create().register_state(third.state).run();
  ASSERT_TRUE(again) << server::to_string(again.error());
  EXPECT_EQ((*again)->port(), port);
  (*again)->stop();
}

TEST(ServerBuilder, BindsAHostName) {
  kx_db::testing::TempDir dir;
  auto settings = loopback_settings(dir.path());
  // A host name instead of an address; the test expects it to resolve and bind on loopback.
  settings.servers.http.ip = "localhost";
  ASSERT_TRUE(kx_db::maybe_create_database(settings));
  kx_app_lib::testing::StateHarness harness(settings);
  auto running = server::Server::create().register_state(harness.state).run();
  ASSERT_TRUE(running) << server::to_string(running.error());
  EXPECT_EQ(fetch((*running)->port(), get("/api/none")).result_int(), 404U);
  (*running)->stop();
}

}  // namespace
}  // namespace server_core_test
