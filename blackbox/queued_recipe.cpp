/*
 * Queues a user's recipe through the hub's queue route and reads its standard output back through
 * the data route. first_stdout_line polls recipe_stdout every 50 ms until a newline appears or the
 * time limit passes.
 */
#include "blackbox/queued_recipe.h"

#include <thread>

namespace blackbox {

Response queue_recipe(HttpClient& client, const std::string& user, const std::string& code) {
  // Every queue request carries force true alongside the code.
  return client.post("/api/app/recipe/queue/" + user, {{"code", code}, {"force", true}});
}

std::optional<RecipeOutput> recipe_stdout(HttpClient& client, const std::string& user, std::uint64_t from) {
  const auto answer = client.post("/api/app/recipe/data/" + user,
                                  {{"stdout", {{"size", from}, {"name", nullptr}, {"modified", 0}}}});
  const auto data = answer.json()["data"];
  // A non-200 status or a non-object data field gives none.
  if (answer.status != 200 || !data.is_object()) return std::nullopt;
  RecipeOutput output;
  // No output file yet reads as nothing written yet.
  if (data["data"]["stdout"].is_object()) output.size = data["data"]["stdout"]["size"].get<std::uint64_t>();
  if (data["stdout"].is_string()) output.text = data["stdout"].get<std::string>();
  return output;
}

std::optional<std::string> first_stdout_line(HttpClient& client, const std::string& user, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // `from` stays 0, so each poll re-reads the output from its start.
    const auto output = recipe_stdout(client, user);
    if (output) {
      // For text "abc\nde", end is 3 and the line is "abc".
      if (const auto end = output->text.find('\n'); end != std::string::npos) return output->text.substr(0, end);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace blackbox
