#pragma once
// Steps several journeys share: a new user signs up the way the front-end's forms do it.

#include <string>

#include "blackbox/http_client.h"

namespace blackbox {

// Registers `username` with the installation's registration code and logs in as it on `client`;
// the new user's id in decimal, or an empty text (with the hub's answers) when a step failed.
struct SignedUp {
  std::string id;
  std::string failure;
};
SignedUp sign_up(HttpClient& client, const std::string& username, const std::string& password = "Abcdef1!");

// The login form sent on `client`: the hub's whole answer, read as JSON.
nlohmann::json log_in(HttpClient& client, const std::string& username, const std::string& password);

}  // namespace blackbox
