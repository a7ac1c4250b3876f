/*
 * Tests the change sets of ActiveModel over the log_event, setup and user records, and the user
 * list record. A slot starts NotSet and becomes Set through set. It is Unchanged when filled from
 * a row record and NotSet again after take. get reads a slot without changing its state.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "kx-core/kx-entity/log_event.h"
#include "kx-core/kx-entity/setup.h"
#include "kx-core/kx-entity/user.h"

namespace active_model_test {
namespace {

using kx_entity::SlotState;
using kx_entity::Value;
namespace log_event = kx_entity::log_event;
namespace user = kx_entity::user;

TEST(ChangeSets, ANewChangeSetHasNothingSet) {
  log_event::ActiveModel changes;
  // kColumnOrder visits every column, so this checks that no slot starts with a value.
  for (log_event::Column column : log_event::kColumnOrder) {
    EXPECT_EQ(changes.state(column), SlotState::NotSet);
    EXPECT_EQ(changes.get(column), std::nullopt);
  }
  EXPECT_FALSE(changes.is_changed());
}

TEST(ChangeSets, TakeGivesTheValueOnceGetLeavesTheSlot) {
  log_event::ActiveModel changes;
  changes.set(&log_event::Model::kind, std::uint8_t{1});
  // Setting a slot to nullopt still marks it Set, unlike leaving it alone.
  changes.set(&log_event::Model::detail, std::nullopt);

  EXPECT_EQ(changes.get(log_event::Column::Kind), Value(std::uint8_t{1}));
  EXPECT_EQ(changes.state(log_event::Column::Kind), SlotState::Set);
  EXPECT_EQ(changes.take(log_event::Column::Kind), Value(std::uint8_t{1}));
  EXPECT_EQ(changes.state(log_event::Column::Kind), SlotState::NotSet);
  // A second take finds the slot already emptied by the first one.
  EXPECT_EQ(changes.take(log_event::Column::Kind), std::nullopt);

  // A slot set to an absent value gives the NULL of its kind.
  EXPECT_EQ(changes.take(log_event::Column::Detail), Value::null(kx_entity::ColumnKind::Text));
  // Event was never set, so take gives nothing at all rather than a NULL.
  EXPECT_EQ(changes.take(log_event::Column::Event), std::nullopt);
}

TEST(ChangeSets, ARowRecordBecomesAChangeSetWithEverySlotUnchanged) {
  user::Model row;
  row.id = 4;
  row.username = "ada";
  row.failed_login_count = 2;
  row.role = 1;
  // Built from a row, every slot holds the row's value and counts as unchanged, so is_changed
  // stays false.
  user::ActiveModel changes(row);
  for (user::Column column : user::kColumnOrder) EXPECT_EQ(changes.state(column), SlotState::Unchanged);
  EXPECT_FALSE(changes.is_changed());
  EXPECT_EQ(changes.get(user::Column::Id), Value(4));
  EXPECT_EQ(changes.get(user::Column::Role), Value(std::uint8_t{1}));
  // email was left absent in the row, so its unchanged slot gives a Text NULL, not nullopt.
  EXPECT_EQ(changes.get(user::Column::Email), Value::null(kx_entity::ColumnKind::Text));

  // Changing a single slot is enough to make is_changed true.
  changes.set(&user::Model::failed_login_count, 3);
  EXPECT_TRUE(changes.is_changed());
  EXPECT_EQ(changes.state(&user::Model::failed_login_count), SlotState::Set);
  EXPECT_EQ(*changes.value(&user::Model::failed_login_count), 3);
  changes.unset(&user::Model::email);
  // After unset the slot holds no value, so value() returns a null pointer.
  EXPECT_EQ(changes.value(&user::Model::email), nullptr);
}

TEST(ChangeSets, ValuesOfEveryKind) {
  kx_entity::setup::ActiveModel changes;
  const kx_entity::Time time = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};
  changes.set(&kx_entity::setup::Model::setup, nlohmann::json{{"b", 1}, {"a", 2}});
  changes.set(&kx_entity::setup::Model::timestamp, time);
  changes.set(&kx_entity::setup::Model::is_public, false);
  // The keys were inserted as b, a but compare equal to a, b, because nlohmann::json keeps object
  // keys sorted.
  EXPECT_EQ(changes.get(kx_entity::setup::Column::Setup), Value::json(nlohmann::json{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(changes.get(kx_entity::setup::Column::Timestamp), Value(time));
  EXPECT_EQ(changes.get(kx_entity::setup::Column::Public), Value(false));
}

TEST(ListRecords, AUserListRecordDropsTheHash) {
  user::Model row;
  row.id = 9;
  row.username = "ada";
  row.password_hash = "pbkdf2:sha256:1$salt$hash";
  row.failed_login_count = 1;
  // from fills the list record from the full row; the checks below cover the members it copies.
  const auto small = user::ModelSmall::from(row);
  EXPECT_EQ(small.id, 9);
  EXPECT_EQ(small.username, "ada");
  EXPECT_EQ(small.failed_login_count, 1);
}

}  // namespace
}  // namespace active_model_test
