/*
 * Walks a new user through the hub's sign-up forms on one HttpClient: the registration code yields
 * a token, the token registers the user, and a login returns the id; log_in sends the login form
 * alone.
 */
#include "blackbox/user.h"

#include "blackbox/hub.h"

namespace blackbox {

SignedUp sign_up(HttpClient& client, const std::string& username, const std::string& password) {
  const auto code = client.post("/api/auth/registration/code", {{"code", kRegistrationCode}});
  const auto token = code.json()["data"]["token"];
  // A failed step returns an empty id and names the step with the hub's answer body, so the later
  // steps never run.
  if (code.status != 200 || !token.is_string()) return {"", "registration code: " + code.body};
  const auto registered = client.post(
      "/api/auth/register", {{"username", username}, {"password", password}, {"password2", password}, {"token", token}});
  if (registered.status != 200) return {"", "register: " + registered.body};
  const auto login = client.post("/api/auth/login", {{"username", username}, {"password", password}});
  const auto id = login.json()["data"]["user_id"];
  // A user id is written as decimal text, the way the hub writes every user id.
  if (login.status != 200 || !id.is_string()) return {"", "login: " + login.body};
  return {id.get<std::string>(), ""};
}

nlohmann::json log_in(HttpClient& client, const std::string& username, const std::string& password) {
  return client.post("/api/auth/login", {{"username", username}, {"password", password}}).json();
}

}  // namespace blackbox
