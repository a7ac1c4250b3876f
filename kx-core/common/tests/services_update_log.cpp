// The two steps that move the executable write their lines under the power services' target,
// where an operator looking for the update's traces finds them beside reboot and shutdown.

#include "kx-core/common/system/update_install.h"

#include "services_test_root.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace common::system::update::services_update_log {
namespace {

// Keeps the records written while it lives, in place of the default logger.
class Captured {
 public:
  Captured() : previous_(spdlog::default_logger()), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~Captured() { spdlog::set_default_logger(previous_); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  // The target of the first record whose text starts with `start`; empty when none does.
  std::string target_of(const std::string& start) const {
    for (const auto& record : sink_->last_raw()) {
      const std::string text(record.payload.begin(), record.payload.end());
      if (text.rfind(start, 0) == 0) return std::string(record.logger_name.begin(), record.logger_name.end());
    }
    return {};
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

class ServicesUpdateLog : public services_test::TestRoot {};

TEST_F(ServicesUpdateLog, BackupAndReplacementLogUnderThePowerTarget) {
  put(root_ / "app", "old app");
  const auto staging = update_staging(settings_);
  put(staging.extracted() / "app", "new app");
  put(staging.extracted() / "static" / "index.html", "page");
  Captured captured;
  ASSERT_TRUE(make_backup_binary(root_ / "app", root_, staging).has_value());
  ASSERT_TRUE(copy_updated_binary(staging.extracted(), root_).has_value());
  EXPECT_EQ(captured.target_of("Creating backup binary: "), "common::system::power");
  EXPECT_EQ(captured.target_of("Updated main binary: copied "), "common::system::power");
}

}  // namespace
}  // namespace common::system::update::services_update_log
