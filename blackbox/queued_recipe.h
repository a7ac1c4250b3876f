#pragma once
// A recipe as the front-end starts one: its python source queued for a user through the recipe
// queue route, and its standard output read back through the recipe output route.

#include <chrono>
#include <optional>
#include <string>

#include "blackbox/http_client.h"

namespace blackbox {

// Queues `code` as `user`'s recipe (replacing a running one); the hub's answer.
Response queue_recipe(HttpClient& client, const std::string& user, const std::string& code);

// What the recipe has written to its standard output so far, from byte `from` on, and the
// output's size; none when the hub did not answer with it.
struct RecipeOutput {
  std::uint64_t size = 0;
  std::string text;
};
std::optional<RecipeOutput> recipe_stdout(HttpClient& client, const std::string& user, std::uint64_t from = 0);

// Reads the recipe's output until it holds a whole line (the recipe's first line), at most
// `limit`; the line without its end, or none.
std::optional<std::string> first_stdout_line(HttpClient& client, const std::string& user,
                                             std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace blackbox
