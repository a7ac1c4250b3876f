// The chunked uploads of api/system (update package, python wheel) through their handlers to the
// update status and the installer, and the system records' edge cases.

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/common/system/update_install.h"
#include "kx-core/common/system/update_package.h"
#include "kx-core/common/tests/services_zip_writer.h"
#include "kx-core/kx-app-lib/routes/library/library.h"
#include "kx-core/kx-app-lib/routes/system/python.h"
#include "kx-core/kx-app-lib/routes/system/update.h"
#include "kx-core/kx-app-lib/tests/system_routes_fixture.h"
#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/system/host_payloads_json.h"
#include "kx-core/kx-app-lib/web/system/set_app_settings_json.h"

namespace system_uploads_test {
namespace {

using kx_app_lib::error::ResponseCode;
using kx_app_lib::testing::Answer;
using kx_app_lib::testing::chunk_form_post;
using kx_app_lib::testing::chunk_post;
using kx_app_lib::testing::ChunkFields;
using kx_app_lib::testing::session_of;
using services_test::Method;
using services_test::ZipEntry;
using services_test::ZipWriter;
namespace http = kx_app_lib::server::http;
namespace routes = kx_app_lib::routes::system;
namespace web_system = kx_app_lib::web::system;
namespace update = common::system::update;
using kx_app_lib::web::request::multipart::BodySource;

// Reads the whole file in binary mode, so the result compares byte for byte with the uploaded
// string; a file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- records ----

TEST(SystemRecords, ChunkAnswers) {
  // One expected rendering: the three fields set on the upload form and the exact JSON text the
  // chunk answer must produce from them.
  struct Case {
    std::int64_t chunk, chunks, size;
    const char* json;
  };
  // pct_done is chunk divided by chunks: 2 of 4 gives 0.5, and 1 of 3 gives 0.33333334, the
  // shortest single-precision form of a third. Zero chunks gives null instead of a division by
  // zero, and chunk 3 of 2 gives 1.5, so the ratio is not clamped.
  for (const Case& c : {
           Case{2, 4, 6000000, R"({"chunk":2,"chunks":4,"file_size":6000000,"pct_done":0.5})"},
           Case{1, 3, 9, R"({"chunk":1,"chunks":3,"file_size":9,"pct_done":0.33333334})"},
           Case{2, 3, 9, R"({"chunk":2,"chunks":3,"file_size":9,"pct_done":0.6666667})"},
           Case{3, 3, 9, R"({"chunk":3,"chunks":3,"file_size":9,"pct_done":1.0})"},
           Case{0, 0, 0, R"({"chunk":0,"chunks":0,"file_size":0,"pct_done":null})"},
           Case{3, 2, 9, R"({"chunk":3,"chunks":2,"file_size":9,"pct_done":1.5})"},
       }) {
    // Only chunk, chunks and size are set; the answer's four fields come from these three alone.
    update::ApplicationUpdateUpload form;
    form.chunk = c.chunk;
    form.chunks = c.chunks;
    form.size = c.size;
    EXPECT_EQ(kx_json::to_text(web_system::ChunkUploadResponsePayload::from(form)), c.json);
  }
}

// An empty list renders as an empty array, and each package becomes a two-element array of name
// and version, kept in the given order.
TEST(SystemRecords, ListAnswers) {
  EXPECT_EQ(kx_json::to_text(web_system::GetPythonPackagesResponsePayload::from({})), R"({"python_packages":[]})");
  EXPECT_EQ(kx_json::to_text(web_system::GetPythonPackagesResponsePayload::from({{"numpy", "1.26.4"}, {"six", "1.16.0"}})),
            R"({"python_packages":[["numpy","1.26.4"],["six","1.16.0"]]})");
  // An empty network list gives [] while a default payload gives null, so an empty list and no
  // list stay distinct.
  EXPECT_EQ(kx_json::to_text(web_system::GetAvailableWifiNetworksResponsePayload{std::vector<std::string>{}}),
            R"({"networks":[]})");
  EXPECT_EQ(kx_json::to_text(web_system::GetAvailableWifiNetworksResponsePayload{}), R"({"networks":null})");
}

// An extra field is ignored, and a JSON array is read by position. A missing or repeated field, a
// wrong type or a bare scalar is refused.
TEST(SystemRecords, RequestBodies) {
  using web_system::ConnectToWifiNetworkRequestPayload;
  using web_system::SetAppSettingsRequestPayload;
  using kx_app_lib::web::auth::RegistrationAccessRequestPayload;
  struct Case {
    const char* body;
    bool reads;
    const char* error_part;  // a piece of the refusal's text
  };
  // An empty error_part matches any refusal text, because find of an empty string returns 0; those
  // cases check only that the body is refused.
  for (const Case& c : {
           Case{R"({"essid":"lab","passkey":"pw","extra":1})", true, ""},
           Case{R"(["lab","pw"])", true, ""},
           Case{R"({"essid":"lab"})", false, "missing field `passkey`"},
           Case{R"({"essid":"lab","essid":"x","passkey":"pw"})", false, "duplicate field `essid`"},
           Case{R"({"essid":1,"passkey":"pw"})", false, ""},
           Case{R"("lab")", false, "struct ConnectToWifiNetworkRequestPayload"},
       }) {
    const auto read = kx_json::from_text<ConnectToWifiNetworkRequestPayload>(c.body);
    EXPECT_EQ(read.has_value(), c.reads) << c.body;
    if (!read) {
      EXPECT_NE(read.error().text().find(c.error_part), std::string::npos) << read.error().text();
    }
  }
  // In the array form the first element becomes essid and the second passkey.
  EXPECT_EQ(kx_json::from_text<ConnectToWifiNetworkRequestPayload>(R"(["lab","pw"])").value(),
            (ConnectToWifiNetworkRequestPayload{"lab", "pw"}));

  for (const Case& c : {
           // An empty app_settings object reads, so every field inside it is optional. A missing
           // app_settings or a value of the wrong JSON type is refused.
           Case{R"({"app_settings":{}})", true, ""},
           Case{R"({"app_settings":{"id":5,"log_file_purge_days":10}})", true, ""},
           Case{R"({})", false, "missing field `app_settings`"},
           Case{R"({"app_settings":{"password_expiration_days":"30"}})", false, ""},
           Case{R"({"app_settings":{"cycle_registration_code":1}})", false, ""},
           Case{R"(7)", false, "struct SetAppSettingsRequestPayload"},
       }) {
    const auto read = kx_json::from_text<SetAppSettingsRequestPayload>(c.body);
    EXPECT_EQ(read.has_value(), c.reads) << c.body;
    if (!read) {
      EXPECT_NE(read.error().text().find(c.error_part), std::string::npos) << read.error().text();
    }
  }
  // The code must be a JSON string; a number in its place is refused.
  EXPECT_FALSE(kx_json::from_text<RegistrationAccessRequestPayload>(R"({"code":123})"));
  EXPECT_TRUE(kx_json::from_text<RegistrationAccessRequestPayload>(R"({"code":"brindlow"})"));
}

// ---- uploads ----

class SystemUploads : public kx_app_lib::testing::SystemRoutesFixture {
 protected:
  // Extractions the route started, run when the test says.
  std::vector<std::function<void()>> started;
  // Stores each task instead of running it, so a test can inspect the staged archive and the
  // status before extraction and then run the task itself.
  routes::Detach detach = [this](std::function<void()> task) { started.push_back(std::move(task)); };

  // Posts one chunk of whole, bounded by start and end, as chunk of chunks under the
  // administrator's session, through the update route with the fixture's detach.
  Answer post_update(const std::string& whole, std::size_t start, std::size_t end, int chunk, int chunks) {
    return run(chunk_post("/api/system/application/update/source", "build.zip", whole, start, end, chunk, chunks),
               session_of(admin), [&](http::Exchange& e) { return routes::update_application_from_source(e, detach); });
  }
  // The same for the wheel route; the file name is a parameter so that refused names can be tried.
  Answer post_wheel(const std::string& name, const std::string& whole, std::size_t start, std::size_t end, int chunk,
                    int chunks) {
    return run(chunk_post("/api/system/python/package/upload", name, whole, start, end, chunk, chunks),
               session_of(admin), routes::upload_python_package);
  }

  // The staging paths come from the current settings, so after use_settings they follow the new
  // settings.
  update::UpdateStaging staging() const { return update::update_staging(*harness->state.settings()); }

  // Only the application_update member of the state's status; it is null until an extraction task
  // has run.
  nlohmann::json status() const { return harness->state.status().to_json()["application_update"]; }

  // A small zip holding a 3000-byte executable, a directory entry and an HTML file. The optional
  // zip comment carries the signer and target triple that the installer checks.
  std::string package(const std::optional<std::string>& comment) const {
    const std::vector<ZipEntry> entries{
        {"app", std::string(3000, 'E'), Method::Stored, 0100755},
        {"static/", "", Method::Stored, 040755},
        {"static/index.html", "<html></html>", Method::Stored},
    };
    return ZipWriter{}.build(entries, comment);
  }
  // The zip comment as a JSON object with the signer and triple fields.
  std::string comment(std::string_view signer, std::string_view triple) const {
    return nlohmann::json{{"signer", signer}, {"triple", triple}}.dump();
  }
  // The signer the settings expect, so a package whose comment carries it passes the signature
  // check.
  std::string signer() const { return std::string(update::update_signer(*harness->state.settings())); }
};

// Each package goes through the same three chunks. Only its content decides whether the detached
// extraction stages it or records which error.
TEST_F(SystemUploads, UpdatePackagesThroughToTheStatus) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // none: staged
  };
  // A missing comment is refused as InvalidSignature, the same as a wrong signer. Bytes that are
  // not a zip give ArchiveNotFound.
  const std::vector<Case> cases{
      {"good", package(comment(signer(), update::build_target_triple())), nullptr},
      {"other signer", package(comment("someone-else-123456789", update::build_target_triple())), "InvalidSignature"},
      {"other platform", package(comment(signer(), "x86_64-pc-windows-msvc")), "InvalidArchitecture"},
      {"no comment", package(std::nullopt), "InvalidSignature"},
      {"not a zip", std::string(500, 'x'), "ArchiveNotFound"},
  };
  for (const Case& c : cases) {
    // Cleared per case so the count check after each chunk sees only this case's extraction.
    started.clear();
    const auto& whole = c.bytes;
    // The last chunk takes the remainder. For 100 bytes the chunks are 0-33, 33-66 and 66-100.
    const std::size_t third = whole.size() / 3;
    // Three chunks; the extraction starts after the third only, and the answer does not wait.
    const std::vector<std::tuple<std::size_t, std::size_t, int>> chunks{
        {0, third, 1}, {third, 2 * third, 2}, {2 * third, whole.size(), 3}};
    for (const auto& [start, end, number] : chunks) {
      Answer answer = post_update(whole, start, end, number, 3);
      ASSERT_EQ(answer.status, 200u) << c.name << " " << answer.failure.value_or("");
      EXPECT_EQ(answer.body["message"], "application source upload in progress");
      EXPECT_EQ(answer.body["data"]["chunk"], number);
      EXPECT_EQ(started.size(), number == 3 ? 1u : 0u) << c.name;
    }
    // Every chunk has been answered, but the extraction task has not run, so there is still no
    // update status.
    EXPECT_TRUE(status().is_null()) << c.name;  // not yet extracted
    // The assembled archive equals the upload whatever its content, because content is checked
    // only by the extraction.
    EXPECT_EQ(read_file(staging().archive()), whole) << c.name;
    // Runs the one extraction the final chunk started.
    started.front()();
    auto s = status();
    // A staged update reports three messages in order, pct_done 1.0 and no error, and leaves the
    // app file under the extracted directory.
    if (!c.error) {
      EXPECT_EQ(s["messages"], (nlohmann::json{"Extracting update files...", "Verified update contents...",
                                                "Extracted new resources...application will update on restart."}))
          << c.name;
      EXPECT_EQ(s["pct_done"], 1.0) << c.name;
      EXPECT_TRUE(s["error"].is_null()) << c.name;
      EXPECT_TRUE(std::filesystem::exists(staging().extracted() / "app")) << c.name;
    } else {
      // On failure the first message is still the extraction notice and the last is "Error: "
      // followed by the error code. The whole staging directory is removed.
      EXPECT_EQ(s["messages"].back(), std::string("Error: ") + c.error) << c.name;
      EXPECT_EQ(s["messages"].front(), "Extracting update files...") << c.name;
      EXPECT_EQ(s["error"], c.error) << c.name;
      EXPECT_FALSE(std::filesystem::exists(staging().dir)) << c.name;
    }
  }
}

// A first chunk of a new update upload clears the status and the extracted tree left by an earlier
// successful extraction.
TEST_F(SystemUploads, AFirstChunkDropsTheStagedUpdate) {
  const std::string whole = package(comment(signer(), update::build_target_triple()));
  const std::size_t half = whole.size() / 2;
  ASSERT_EQ(post_update(whole, 0, half, 1, 2).status, 200u);
  ASSERT_EQ(post_update(whole, half, whole.size(), 2, 2).status, 200u);
  ASSERT_EQ(started.size(), 1u);
  // Runs the extraction, so an update is staged before the new upload begins.
  started.front()();
  EXPECT_TRUE(status()["error"].is_null()) << status().dump();
  // Only a first chunk is sent, yet the earlier status and extracted files are already gone.
  ASSERT_EQ(post_update(whole, 0, half, 1, 2).status, 200u);
  EXPECT_TRUE(status().is_null());
  EXPECT_FALSE(std::filesystem::exists(staging().extracted()));
}

// What the front-end puts in "start", "end", "size" and "chunk_size" is its own affair: an
// inclusive end, zeros or numbers that fit nothing, the chunks are taken by their numbers.
TEST_F(SystemUploads, ChunksAreTakenWhateverTheUnusedFieldsSay) {
  // A style maps one chunk's real bounds and the total size to the four descriptive fields sent
  // with it.
  struct Style {
    const char* name;
    std::function<ChunkFields(std::size_t start, std::size_t end, std::size_t size)> fields;
  };
  // Converts a size to the signed 64-bit integers that ChunkFields holds.
  const auto n = [](std::size_t v) { return static_cast<std::int64_t>(v); };
  // Exclusive end, inclusive end (end minus one), all zeros, and values that fit no chunk, such as
  // a negative start and a negative chunk size.
  const std::vector<Style> styles{
      {"exclusive end", [&](auto start, auto end, auto size) { return ChunkFields{n(start), n(end), n(size), n(end - start)}; }},
      {"inclusive end", [&](auto start, auto end, auto size) { return ChunkFields{n(start), n(end) - 1, n(size), n(end - start)}; }},
      {"zeros", [](auto, auto, auto) { return ChunkFields{}; }},
      {"numbers that fit nothing", [](auto, auto, auto) { return ChunkFields{-5, 7, 1, -1}; }},
  };
  const std::string whole = package(comment(signer(), update::build_target_triple()));
  const std::string wheel = "PK-wheel-" + std::string(300, 'w');
  // Each style uploads both files again. Each new first chunk starts a fresh upload, so the files
  // hold only this style's bytes.
  for (const Style& style : styles) {
    started.clear();
    for (const auto& [bytes, name, target] :
         {std::tuple{whole, std::string("build.zip"), std::string("/api/system/application/update/source")},
          std::tuple{wheel, std::string("tool.whl"), std::string("/api/system/python/package/upload")}}) {
      const bool is_update = name == "build.zip";
      const std::size_t third = bytes.size() / 3;
      const std::size_t bounds[] = {0, third, 2 * third, bytes.size()};
      for (int chunk = 1; chunk <= 3; ++chunk) {
        const auto start = bounds[chunk - 1], end = bounds[chunk];
        // Only the chunk's own bytes go into the form; the descriptive fields come from the style,
        // while the chunk number and count are always correct.
        const auto request = chunk_form_post(target, name, bytes.substr(start, end - start),
                                             style.fields(start, end, bytes.size()), chunk, 3);
        Answer answer = is_update ? run(request, session_of(admin),
                                        [&](http::Exchange& e) { return routes::update_application_from_source(e, detach); })
                                  : run(request, session_of(admin), routes::upload_python_package);
        ASSERT_EQ(answer.status, 200u) << style.name << " " << name << " " << chunk << " "
                                       << answer.failure.value_or(answer.body.dump());
        EXPECT_EQ(answer.body["status"], "success") << style.name << " " << name << " " << answer.body.dump();
        EXPECT_EQ(answer.body["data"]["chunk"], chunk);
      }
    }
    // Both files are whole under every style, so assembly depends only on the chunk numbers and
    // the order of the chunks.
    EXPECT_EQ(read_file(staging().archive()), whole) << style.name;
    EXPECT_EQ(read_file(harness->state.settings()->python_package_temp_dir() / "tool.whl"), wheel) << style.name;
    // Only the update route hands work to detach; the wheel route does not start a task here.
    ASSERT_EQ(started.size(), 1u) << style.name;
    started.front()();
    EXPECT_TRUE(status()["error"].is_null()) << style.name << " " << status().dump();
    EXPECT_TRUE(std::filesystem::exists(staging().extracted() / "app")) << style.name;
  }
}

// The reason of a chunk refused as the routes refuse a client's mistake (HTTP 200, the envelope
// with status "error" and code 5); none when the answer is anything else.
std::optional<std::string> chunk_refusal(const Answer& answer) {
  // The status key defaults to an empty string, so a body without it is not a refusal. A non-200
  // answer or a non-object body also returns none.
  if (answer.status != 200 || !answer.body.is_object() || answer.body.value("status", "") != "error") return std::nullopt;
  // Code 5 with a string message is the only refusal shape accepted; any other code or message
  // type returns none.
  if (answer.body["error"]["code"] != 5 || !answer.body["error"]["message"].is_string()) return std::nullopt;
  return answer.body["error"]["message"].get<std::string>();
}

// The same sequence of chunks is sent to both routes, and each step is either taken or refused
// with a reason that names the chunk.
TEST_F(SystemUploads, ChunksOutOfOrderAreRefusedWithWhy) {
  struct Step {
    int chunk, chunks;
    std::string bytes;
    const char* refusal;  // a piece of the reason; none: taken
    bool other_file = false;
  };
  const char* kNoUpload = "is out of order: no upload of this file in";
  // Chunk 0 of 0 is no chunk number, and chunk 2 without a first chunk has no upload. Skipping
  // chunk 2 and repeating it are refused with the chunk expected next. The remaining steps are
  // traced on their own lines.
  const std::vector<Step> steps{
      {0, 0, "abc", "upload chunk 0 of 0 is not a chunk number"},
      {2, 3, "def", kNoUpload},
      {1, 3, "abc", nullptr},
      {3, 3, "ghi", "upload chunk 3 of 3 is out of order: the upload under way takes chunk 2 next"},
      {2, 3, "def", nullptr},
      {2, 3, "def", "upload chunk 2 of 3 is out of order: the upload under way takes chunk 3 next"},
      {3, 3, "ghi", kNoUpload, true},
      {1, 2, "XY", nullptr},  // starts afresh
      {3, 3, "ghi", kNoUpload},
      {2, 2, "Z", nullptr},
      {2, 2, "Z", kNoUpload},  // the upload is complete
  };
  struct Route {
    const char* name;
    std::string file_name, other_file_name;
    std::function<Answer(const http::Request&)> post;
    std::string target;
    std::filesystem::path file;
  };
  // The wheels directory is also where a stray other.whl would appear; the check after each
  // route's steps looks there.
  const auto wheels = harness->state.settings()->python_package_temp_dir();
  const std::vector<Route> routes_under_test{
      {"update", "build.zip", "other.zip",
       [&](const http::Request& r) {
         return run(r, session_of(admin), [&](http::Exchange& e) { return routes::update_application_from_source(e, detach); });
       },
       "/api/system/application/update/source", staging().archive()},
      {"python", "tool.whl", "other.whl",
       [&](const http::Request& r) { return run(r, session_of(admin), routes::upload_python_package); },
       "/api/system/python/package/upload", wheels / "tool.whl"},
  };
  for (const Route& route : routes_under_test) {
    // Counts the steps for the trace; because the trace increments it first, at equals 2 right
    // after the second step.
    int at = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(route.name) + ", step " + std::to_string(at++));
      const auto& name = step.other_file ? route.other_file_name : route.file_name;
      const Answer answer = route.post(chunk_form_post(route.target, name, step.bytes, ChunkFields{}, step.chunk, step.chunks));
      const auto refused = chunk_refusal(answer);
      if (step.refusal) {
        ASSERT_TRUE(refused) << answer.failure.value_or(answer.body.dump());
        EXPECT_NE(refused->find(step.refusal), std::string::npos) << *refused;
      } else {
        ASSERT_EQ(answer.status, 200u) << answer.failure.value_or("");
        EXPECT_EQ(answer.body["status"], "success") << answer.body.dump();
      }
      // The first two steps are both refused, so at that point nothing may have been written for
      // this route.
      if (at == 2) {
        EXPECT_FALSE(std::filesystem::exists(route.file)) << "nothing is written for a refused chunk";
      }
    }
    // Only the restarted upload's chunks, XY and then Z, make up the final file.
    EXPECT_EQ(read_file(route.file), "XYZ");
    EXPECT_FALSE(std::filesystem::exists(wheels / "other.whl"));
  }
  // Across both routes, the update route completed once and started one extraction, and the Python
  // route completed once and ran one install.
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(harness->runner->commands().size(), 1u);
}

// A body that notes whether the handler took any of it.
struct WatchedBody {
  // Shared so that copies of the source's lambda, wherever the handler keeps them, all set the one
  // flag the test reads.
  std::shared_ptr<bool> pulled = std::make_shared<bool>(false);

  // The first call returns the body and each later call returns nullopt to end it. Every call,
  // even the ending one, marks the body as pulled.
  BodySource source(std::string body) const {
    return [pulled = pulled, body = std::move(body),
            given = false]() mutable -> std::expected<std::optional<std::string>, std::string> {
      *pulled = true;
      if (given) return std::nullopt;
      given = true;
      return body;
    };
  }
};

// The uploads that need an administrator with a flag know their caller from the headers: a
// caller without the right is refused before any of the body is taken in, and nothing is written.
TEST_F(SystemUploads, CallersWithoutTheRightAreRefusedBeforeTheBodyIsRead) {
  // A route under test: its request, a poster taking the session and body source, and the path an
  // accepted upload would create.
  struct Route {
    const char* name;
    http::Request request;
    std::function<Answer(const http::Request&, const kx_app_lib::testing::SessionState&, BodySource)> post;
    std::filesystem::path written;
  };
  const std::string bytes = "some bytes";
  // The library route takes a plain multipart form with a file part instead of the chunked fields.
  const std::vector<Route> routes_under_test{
      {"update", chunk_post("/api/system/application/update/source", "build.zip", bytes, 0, bytes.size(), 1, 1),
       [&](const http::Request& r, const auto& session, BodySource body) {
         return run(r, session, [&](http::Exchange& e) { return routes::update_application_from_source(e, detach); },
                    std::move(body));
       },
       staging().dir},
      {"python", chunk_post("/api/system/python/package/upload", "tool.whl", bytes, 0, bytes.size(), 1, 1),
       [&](const http::Request& r, const auto& session, BodySource body) {
         return run(r, session, routes::upload_python_package, std::move(body));
       },
       harness->state.settings()->python_package_temp_dir()},
      {"library",
       kx_app_lib::testing::multipart_post("/api/system/libraries/upload", {{"file", "print(1)\n", true}}),
       [&](const http::Request& r, const auto& session, BodySource body) {
         return run(r, session, kx_app_lib::routes::library::update_local_lib, std::move(body));
       },
       harness->state.settings()->local_lib_path()},
  };
  struct Caller {
    const char* name;
    kx_app_lib::testing::SessionState session;
    ResponseCode code;
  };
  // Without a session the code is UserSessionNotFound. An ordinary user and an administrator
  // without the flag both get Unauthorized.
  const std::vector<Caller> callers{
      {"anonymous", {}, ResponseCode::UserSessionNotFound},
      {"user", session_of(bob), ResponseCode::Unauthorized},
      {"administrator without the flag", session_of(plain_admin), ResponseCode::Unauthorized},
  };
  for (const Route& route : routes_under_test) {
    // Recorded first, because an earlier route or the fixture may already have made the path; a
    // refused caller must leave its existence as it was.
    const bool there_before = std::filesystem::exists(route.written);
    for (const Caller& caller : callers) {
      SCOPED_TRACE(std::string(route.name) + ", " + caller.name);
      WatchedBody body;
      // The watched source serves the request's own body, so only the session decides the outcome.
      const Answer answer = route.post(route.request, caller.session, body.source(route.request.body()));
      EXPECT_EQ(answer.code, caller.code) << answer.failure.value_or(answer.body.dump());
      EXPECT_FALSE(*body.pulled) << "the body was read before the caller was refused";
      EXPECT_EQ(std::filesystem::exists(route.written), there_before);
    }
    // The administrator with the flag gets the body read and the upload done.
    WatchedBody body;
    // The administrator with the flag must get a 200, and the body must have been pulled to get
    // it.
    const Answer answer = route.post(route.request, session_of(admin), body.source(route.request.body()));
    EXPECT_EQ(answer.status, 200u) << route.name << " " << answer.failure.value_or(answer.body.dump());
    EXPECT_TRUE(*body.pulled) << route.name;
  }
}

TEST_F(SystemUploads, PythonWheelInChunksThenInstalled) {
  // 309 bytes in all: chunks of 100, 100 and 109, so pct_done steps through a third, two thirds
  // and 1.0.
  const std::string wheel = "PK-wheel-" + std::string(300, 'w');
  const std::string name = "tool-1.0-py3-none-any.whl";
  const std::size_t a = 100, b = 200;
  struct Step {
    std::size_t start, end;
    int chunk;
    const char* message;  // none: refused
    double pct;
  };
  // The repeated second chunk is refused in the envelope and leaves the file as it was. The last
  // chunk installs at once and names the file in its message.
  for (const Step& s : {Step{0, a, 1, "python package source upload in progress", 1.0 / 3},
                        Step{a, b, 2, "python package source upload in progress", 2.0 / 3},
                        Step{a, b, 2, nullptr, 0},  // repeated: refused, the file stays as it was
                        Step{b, wheel.size(), 3, "successfully installed tool-1.0-py3-none-any.whl", 1.0}}) {
    Answer answer = post_wheel(name, wheel, s.start, s.end, s.chunk, 3);
    ASSERT_EQ(answer.status, 200u) << s.chunk << " " << answer.failure.value_or("");
    if (!s.message) {
      EXPECT_TRUE(chunk_refusal(answer)) << answer.body.dump();
      continue;
    }
    EXPECT_EQ(answer.body["message"], s.message);
    EXPECT_NEAR(answer.body["data"]["pct_done"].get<double>(), s.pct, 1e-6);
  }
  const auto path = harness->state.settings()->python_package_temp_dir() / name;
  EXPECT_EQ(read_file(path), wheel);  // sound despite the repeated chunk
  // One command only: the install that follows the last chunk, made with pip install --upgrade on
  // the assembled file.
  const auto ran = harness->runner->commands();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].program, "/opt/py/bin/python3");  // no sudo off the board
  EXPECT_EQ(ran[0].args, (std::vector<std::string>{"-m", "pip", "install", "--upgrade", path.string()}));
}

// Dot-dot, absolute, nested, non-wheel, bare-extension and empty names all get
// InvalidRequestContent.
TEST_F(SystemUploads, PythonUploadRefusals) {
  const std::string wheel = "wheel";
  for (const char* bad : {"../escape.whl", "/tmp/abs.whl", "sub/dir.whl", "notawheel.zip", ".whl", ""}) {
    Answer answer = post_wheel(bad, wheel, 0, wheel.size(), 1, 1);
    EXPECT_EQ(answer.code, ResponseCode::InvalidRequestContent) << bad;
  }
  // None of the refused names created the temporary wheels directory.
  EXPECT_FALSE(std::filesystem::exists(harness->state.settings()->python_package_temp_dir()));
  // A later chunk without its first one.
  EXPECT_TRUE(chunk_refusal(post_wheel("a.whl", "abcdef", 3, 6, 2, 2)));
  // The installer's failure is the request's.
  harness->runner->push_output("", 1, "broken wheel");
  Answer failed = post_wheel("a.whl", wheel, 0, wheel.size(), 1, 1);
  ASSERT_TRUE(failed.failure);
  EXPECT_NE(failed.failure->find("Failed to install Python package a.whl"), std::string::npos);
  // On the board the installer runs through sudo.
  use_settings(true);
  ASSERT_EQ(post_wheel("a.whl", wheel, 0, wheel.size(), 1, 1).status, 200u);
  EXPECT_EQ(harness->runner->commands().back().program, "/usr/bin/sudo");
}

TEST_F(SystemUploads, PackageListAndMissingPython) {
  // Only name==version lines become entries; the line without that form is skipped.
  harness->runner->push_output("numpy==1.26.4\nnot a package line\nsix==1.16.0\n");
  Answer listed = run(kx_app_lib::testing::plain(boost::beast::http::verb::get, "/api/system/python/packages"),
                            session_of(admin), routes::get_installed_python_packages);
  ASSERT_EQ(listed.status, 200u);
  EXPECT_EQ(listed.body["data"], nlohmann::json::parse(R"({"python_packages":[["numpy","1.26.4"],["six","1.16.0"]]})"));
  EXPECT_EQ(listed.body["message"], "successfully fetched installed Python packages");

  // Copies the off-board settings without a Python path, so the listing fails before any command
  // is run.
  auto s = settings(false);
  s.settings.recipe.python_path.reset();
  use_settings(s);
  Answer missing = run(kx_app_lib::testing::plain(boost::beast::http::verb::get, "/api/system/python/packages"),
                             session_of(admin), routes::get_installed_python_packages);
  ASSERT_TRUE(missing.failure);
  EXPECT_NE(missing.failure->find("Python path not set."), std::string::npos);
}

// Multipart forms that cannot be read as chunk uploads get HTTP 400 instead of the code-5 envelope
// the route uses for its own refusals.
TEST_F(SystemUploads, FormsThatDoNotReadAreRefusedBeforeTheRoute) {
  const auto form = [](std::vector<kx_app_lib::testing::FormPart> parts) {
    return kx_app_lib::testing::multipart_post("/api/system/python/package/upload", parts);
  };
  const std::vector<kx_app_lib::testing::FormPart> good{{"file", "abc", true}, {"file_name", "a.whl"}, {"start", "0"},
                                                        {"end", "3"},          {"size", "3"},           {"chunk", "1"},
                                                        {"chunks", "1"},       {"chunk_size", "3"}};
  // Removes chunk_size, the last part of the good form.
  auto no_chunk_size = good;
  no_chunk_size.pop_back();
  auto bad_chunk = good;
  // Part 5 is the chunk number; a non-numeric value makes the form unreadable.
  bad_chunk[5].value = "one";
  for (const auto& parts : {no_chunk_size, bad_chunk}) {
    Answer answer = run(form(parts), session_of(admin), routes::upload_python_package);
    EXPECT_EQ(answer.status, 400u);
  }
}

}  // namespace
}  // namespace system_uploads_test
