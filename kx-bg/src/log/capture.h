#pragma once

// For tests: keeps every record written while it lives, with its level and target. It replaces
// the process's default logger (level trace) and puts the previous one back when it goes.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kx_bg::log {

struct Record {
  spdlog::level::level_enum level;
  std::string target;
  std::string text;

  friend bool operator==(const Record&, const Record&) = default;
};

class Capture {
 public:
  Capture() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~Capture() { spdlog::set_default_logger(previous_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }
  // The texts written under `target`, in order.
  std::vector<std::string> texts(std::string_view target) const {
    std::vector<std::string> out;
    for (const Record& r : records()) {
      if (r.target == target) out.push_back(r.text);
    }
    return out;
  }
  bool contains(const Record& record) const {
    for (const Record& r : records()) {
      if (r == record) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(sink_->records_mutex);
    sink_->records.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(records_mutex);
      records.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                         std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
    mutable std::mutex records_mutex;
    std::vector<Record> records;
  };

  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace kx_bg::log
