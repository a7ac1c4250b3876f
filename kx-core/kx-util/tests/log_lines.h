#pragma once
// For tests: every line logged while it lives, with its level and logger name. It takes the
// process's default logger's place (level trace) and puts the previous one back when it goes;
// loggers cloned from the default one before it came keep writing where they did.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kx_util::testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string logger;
  std::string text;
};

class LogLines {
 public:
  LogLines() : previous_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    auto logger = std::make_shared<spdlog::logger>("lines", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogLines() { spdlog::set_default_logger(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<LogLine> all() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }
  // The texts logged under `logger`, in order.
  std::vector<std::string> texts(std::string_view logger) const {
    std::vector<std::string> out;
    for (const auto& line : all()) {
      if (line.logger == logger) out.push_back(line.text);
    }
    return out;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(mutex);
      lines.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                       std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
  };
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace kx_util::testing
