#pragma once
// Small fixtures of the database tests: a temporary folder, a log capture, a fresh database.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "kx-core/kx-db/connection.h"
#include "kx-core/common/system/system_settings.h"
#include "kx-core/kx-db/create.h"

namespace kx_db::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kx-db-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct LogLine {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;
};

// Replaces the default logger while it lives; every line logged through it (or a clone of it)
// is kept.
class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LogLine& line : lines()) out.push_back(line.text);
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      lines.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                       std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
    mutable std::mutex lines_mutex;
    std::vector<LogLine> lines;
  };

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

// Settings whose application directory is `root`.
inline common::system::SystemSettings settings_at(const std::filesystem::path& root) {
  auto settings = common::system::SystemSettings::defaults();
  settings.root = root.string();
  return settings;
}

// A database made once by the start-up procedure; each test gets a copy of the file (making
// the schema syncs the disk fifteen times).
inline const std::filesystem::path& template_database() {
  static const TempDir dir;
  static const std::filesystem::path file = [] {
    auto created = maybe_create_database(settings_at(dir.path()));
    if (!created) throw std::runtime_error(to_string(created.error()));
    return dir.path() / "local" / "app.db";
  }();
  return file;
}

// A fresh copy of the made database in a folder of its own, with a connection to it.
class Database {
 public:
  Database() {
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::copy_file(template_database(), file());
    auto opened = Connection::open(file());
    if (!opened) throw std::runtime_error(to_string(opened.error()));
    db_.emplace(std::move(*opened));
  }
  std::filesystem::path file() const { return dir_.path() / "local" / "app.db"; }
  Connection& db() { return *db_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::optional<Connection> db_;
};

}  // namespace kx_db::testing
