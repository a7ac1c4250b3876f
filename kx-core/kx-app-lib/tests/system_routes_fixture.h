#pragma once
// Fixture of the api/system route tests: a temporary database that is also the state's own, the
// four kinds of caller, a recording host runner, and request builders (JSON and multipart).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kx-core/kx-app-lib/server/http/request_data.h"
#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/tests/state_fixture.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-db/pool.h"

namespace kx_app_lib::testing {

namespace http = server::http;
using server::session::SessionState;

inline SessionState session_of(const kx_entity::user::Model& row) {
  SessionState session;
  web::auth::session_values::store(session, web::auth::User::from(row));
  return session;
}

inline void give_all_flags(kx_db::Connection& db, std::int32_t user_id, bool value) {
  using P = kx_entity::user_permissions::Model;
  kx_entity::user_permissions::ActiveModel row;
  row.set(&P::user_id, user_id);
  row.set(&P::can_update_application, value);
  row.set(&P::can_modify_hub_datetime, value);
  row.set(&P::can_delete_recipe_logs, value);
  row.set(&P::can_download_recipe_logs, value);
  row.set(&P::can_modify_recipes, value);
  row.set(&P::can_modify_libraries, value);
  ASSERT_TRUE(kx_db::insert(db, row));
}

// One field of a multipart form; `file` parts carry a file name.
struct FormPart {
  std::string name;
  std::string value;
  bool file = false;
};

inline constexpr std::string_view kBoundary = "kx-test-boundary-7f3a";

inline http::Request multipart_post(const std::string& target, const std::vector<FormPart>& parts) {
  http::Request request{boost::beast::http::verb::post, target, 11};
  request.set(boost::beast::http::field::content_type, "multipart/form-data; boundary=" + std::string(kBoundary));
  std::string body;
  for (const auto& part : parts) {
    body += "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.file) body += "; filename=\"blob\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + part.value + "\r\n";
  }
  body += "--" + std::string(kBoundary) + "--\r\n";
  request.body() = std::move(body);
  request.prepare_payload();
  return request;
}

// The fields of a chunk form that the hub hands back or ignores, as a front-end fills them.
struct ChunkFields {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t size = 0;
  std::int64_t chunk_size = 0;
};

// One chunk form carrying `bytes`, numbered `chunk` of `chunks`.
inline http::Request chunk_form_post(const std::string& target, const std::string& file_name, const std::string& bytes,
                                     const ChunkFields& fields, std::int64_t chunk, std::int64_t chunks) {
  return multipart_post(target, {{"file", bytes, true},
                                 {"file_name", file_name},
                                 {"start", std::to_string(fields.start)},
                                 {"end", std::to_string(fields.end)},
                                 {"size", std::to_string(fields.size)},
                                 {"chunk", std::to_string(chunk)},
                                 {"chunks", std::to_string(chunks)},
                                 {"chunk_size", std::to_string(fields.chunk_size)}});
}

// One chunk of `whole`: bytes [start, end), numbered `chunk` of `chunks`.
inline http::Request chunk_post(const std::string& target, const std::string& file_name, const std::string& whole,
                                std::size_t start, std::size_t end, int chunk, int chunks) {
  const ChunkFields fields{static_cast<std::int64_t>(start), static_cast<std::int64_t>(end),
                           static_cast<std::int64_t>(whole.size()), static_cast<std::int64_t>(end - start)};
  return chunk_form_post(target, file_name, whole.substr(start, end - start), fields, chunk, chunks);
}

inline http::Request json_post(const std::string& target, const std::string& body) {
  http::Request request{boost::beast::http::verb::post, target, 11};
  request.set(boost::beast::http::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  return request;
}

inline http::Request plain(boost::beast::http::verb verb, const std::string& target) {
  return http::Request{verb, target, 11};
}

// What a handler answered, or the error it failed with.
struct Answer {
  unsigned status = 0;
  nlohmann::json body;
  std::optional<error::ResponseCode> code;  // a ResponseError
  std::optional<std::string> failure;       // any other error, as its debug text
};

class SystemRoutesFixture : public ::testing::Test {
 protected:
  kx_db::testing::Database database;
  kx_db::Connection& db = database.db();
  kx_entity::user::Model bob = insert_user(db, "bob", 1);
  kx_entity::user::Model eve = insert_user(db, "eve", 1);
  kx_entity::user::Model plain_admin = insert_user(db, "root2", 2);
  kx_entity::user::Model admin = insert_user(db, "root", 2);
  std::optional<StateHarness> harness;
  std::optional<http::RequestData> data;

  void SetUp() override {
    give_all_flags(db, plain_admin.id, false);
    give_all_flags(db, admin.id, true);
    use_settings(false);
  }

  common::system::SystemSettings settings(bool rpi) const {
    auto s = kx_db::testing::settings_at(database.dir().path());
    s.deployment.rpi = rpi;
    s.settings.recipe.python_path = "/opt/py/bin/python3";
    return s;
  }

  // A state with these settings; the request pool stays the test database.
  void use_settings(common::system::SystemSettings s) {
    harness.emplace(std::move(s));
    // The state's clock stands at the real time, so that the sessions of `session_of` (logged in
    // now) count as fresh both to the checks that read the state's clock and to those that read
    // the system clock.
    harness->utc.set(db::timestamp());
    data.emplace(http::RequestData{kx_db::Pool::open(database.file()).value(), std::nullopt, harness->state});
  }
  void use_settings(bool rpi) { use_settings(settings(rpi)); }

  std::filesystem::path root() const { return database.dir().path(); }

  // `streamed_body`, when given, is the body as the server hands over a multipart body that it
  // streams; otherwise the handler reads the request's own body.
  template <class F>
  Answer run(const http::Request& request, const SessionState& session, F&& handler,
             web::request::multipart::BodySource streamed_body = {}) {
    http::Exchange exchange{request, "http", {}, session, false, &*data, true};
    exchange.streamed_body = std::move(streamed_body);
    auto result = handler(exchange);
    if (!result) {
      Answer answer;
      answer.code = code_of(result.error());
      if (!answer.code) answer.failure = error::debug_string(result.error());
      return answer;
    }
    return {result->status, nlohmann::json::parse(result->body, nullptr, false), std::nullopt, std::nullopt};
  }
};

}  // namespace kx_app_lib::testing
