// The account records, the session token and the password rules.

#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/tests/db_fixture.h"
#include "kx-core/kx-app-lib/web/auth/auth_json.h"
#include "kx-core/kx-app-lib/web/auth/session_values.h"
#include "kx-core/kx-app-lib/web/request/auth/token_json.h"
#include "kx-core/kx-app-lib/web/request/password/password.h"
#include "kx-core/kx-app-lib/web/request/query.h"
#include "kx-core/kx-app-lib/web/pagination/pagination_json.h"
#include "kx-core/kx-app-lib/web/users/users_list.h"
#include "kx-core/kx-util/password/password.h"

namespace account_records_test {
namespace {

using namespace std::chrono_literals;
using kx_app_lib::testing::TestClock;
using kx_app_lib::web::auth::LoginRequestPayload;
using kx_app_lib::web::auth::LoginResponsePayload;
using kx_app_lib::web::auth::ResetPasswordPayload;
using kx_app_lib::web::auth::ResetPasswordResponsePayload;
using kx_app_lib::web::auth::User;
using kx_app_lib::web::request::auth::Token;
using kx_app_lib::web::request::password::is_acceptable_password;
using kx_app_lib::web::request::password::PasswordError;
using kx_app_lib::web::request::password::to_error_string;
namespace session_values = kx_app_lib::web::auth::session_values;

// ---- password rules ----

TEST(PasswordRules, FirstBrokenRuleInOrder) {
  // Each case gives a password, its confirmation, and the first rule expected to fail, or none
  // when the pair is accepted.
  struct Case {
    const char* name;
    std::string password;
    std::string confirmation;
    std::optional<PasswordError> expected;
  };
  // An 8-character base that passes every rule; most cases change one thing about it.
  const std::string good = "Abcdef1!";
  for (const Case& c : {
           // Length bounds: 8 and 32 characters pass, 7 gives TooShort, and 33 (the base plus 25
           // x) gives TooLong. Length counts characters, not bytes: the two-byte accented e counts
           // once, a control byte does not count, and an ill-formed byte counts but belongs to no
           // class.
           Case{"exactly 8", good, good, std::nullopt},
           Case{"7", "Abcde1!", "Abcde1!", PasswordError::TooShort},
           Case{"32", "Abcdef1!" + std::string(24, 'x'), "Abcdef1!" + std::string(24, 'x'), std::nullopt},
           Case{"33", "Abcdef1!" + std::string(25, 'x'), "Abcdef1!" + std::string(25, 'x'), PasswordError::TooLong},
           Case{"no digit", "Abcdefg!", "Abcdefg!", PasswordError::NoDigit},
           Case{"no upper", "abcdef1!", "abcdef1!", PasswordError::NoUppercase},
           Case{"no lower", "ABCDEF1!", "ABCDEF1!", PasswordError::NoLowercase},
           Case{"no symbol", "Abcdefg1", "Abcdefg1", PasswordError::NoSymbol},
           Case{"a space", "Abcd ef1!", "Abcd ef1!", PasswordError::ContainsWhitespace},
           Case{"a tab", "Abcd\tef1!", "Abcd\tef1!", PasswordError::ContainsWhitespace},
           Case{"no-break space", "Abcdef1!\xC2\xA0", "Abcdef1!\xC2\xA0", PasswordError::ContainsWhitespace},
           Case{"control not counted", "Abcd1!x\x01", "Abcd1!x\x01", PasswordError::TooShort},
           Case{"accented e counts, is no lower", "ABCDE1!\xC3\xA9", "ABCDE1!\xC3\xA9", PasswordError::NoLowercase},
           Case{"accented e counts in length", "Abcde1!\xC3\xA9", "Abcde1!\xC3\xA9", std::nullopt},
           Case{"short and no digit: short first", "Abcdef!", "Abcdef!", PasswordError::TooShort},
           Case{"last character differs", good, "Abcdef1?", PasswordError::Mismatch},
           Case{"bad rule beats mismatch", "abcdef1!", "other", PasswordError::NoUppercase},
           Case{"ill-formed UTF-8 counts, no class", "Abcde1!\xFF", "Abcde1!\xFF", std::nullopt},
       }) {
    // Only the first broken rule is reported: length before the character classes, and every rule
    // before the match with the confirmation.
    const auto result = is_acceptable_password(c.password, c.confirmation);
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
    }
  }
}

TEST(PasswordRules, TextsCarryThePolicyBlock) {
  const std::string block =
      "\n<br>Your password must:<br>\n1) be between 8 and 32 characters<br>\n2) contain at least one digit<br>\n"
      "3) contain at least one uppercase letter<br>\n4) contain at least one lowercase letter<br>\n"
      "5) contain at least one symbol<br>\n";
  // Pinning the block at 226 bytes makes any change to its wording fail here.
  EXPECT_EQ(block.size(), 226u);
  struct Case {
    PasswordError error;
    std::string rule;
  };
  for (const Case& c : {
           Case{PasswordError::TooShort, "Please use a password longer than 8 characters.<br>"},
           Case{PasswordError::TooLong, "Please use a password shorter than 32 characters.<br>"},
           Case{PasswordError::NoDigit, "Your password must contain at lease one digit.<br>"},
           Case{PasswordError::NoUppercase, "Your password must contain at least one uppercase letter.<br>"},
           Case{PasswordError::NoLowercase, "Your password must contain at least one lowercase letter.<br>"},
           Case{PasswordError::NoSymbol, "Your password must contain at least one symbol.<br>"},
           Case{PasswordError::ContainsWhitespace, "Your password cannot contain whitespace.<br>"},
           Case{PasswordError::Mismatch, "The passwords do not match.<br>"},
           Case{PasswordError::SameAsPrevious, "Your new password cannot be the same as your previous password.<br>"},
       }) {
    // Every error text is its own rule line followed by the same policy block.
    EXPECT_EQ(to_error_string(c.error), c.rule + block);
  }
}

// ---- token ----

TEST(SessionToken, ExpiresExactlyAtItsEnd) {
  TestClock clock;
  // Token::make takes a lifetime, an optional username and a clock; expires_at is that clock's now
  // plus the lifetime.
  const auto made = Token::make(120s, std::nullopt, clock.clock());
  EXPECT_EQ(made.expires_at, clock.now() + 120s);
  struct Case {
    std::chrono::nanoseconds after;
    bool expired;
  };
  const auto start = clock.now();
  // The end itself is already expired: 119.999 s after making is valid, exactly 120 s is not.
  for (const Case& c : {Case{0s, false}, Case{119'999ms, false}, Case{120s, true}, Case{121s, true}}) {
    clock.set(start + c.after);
    EXPECT_EQ(made.expired(clock.clock()), c.expired) << c.after.count();
  }
}

TEST(SessionToken, TextIsThirtyCharactersOfTheAlphabet) {
  // Fifty tokens from the default clock, each checked for 30 characters, all taken from
  // kTokenAlphabet.
  for (int i = 0; i < 50; ++i) {
    const auto token = Token::make(120s, "bob");
    ASSERT_EQ(token.token.size(), 30u);
    EXPECT_TRUE(std::ranges::all_of(token.token, [](char c) {
      return kx_util::password::kTokenAlphabet.find(c) != std::string_view::npos;
    }));
  }
}

TEST(SessionToken, UsernameWrittenAsNullAndMayBeMissing) {
  TestClock clock;
  const auto token = Token::make(120s, std::nullopt, clock.clock());
  const auto text = kx_json::to_text(token);
  // An absent username is written as null, and the text reads back into an equal token.
  EXPECT_NE(text.find("\"username\":null"), std::string::npos) << text;
  EXPECT_EQ(kx_json::from_text<Token>(text).value(), token);
  // A missing username key reads as none, but a missing or unparseable expires_at fails the read.
  const auto without = kx_json::from_text<Token>(R"({"token":"abc","expires_at":"2026-03-01T09:02:00Z"})");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->username);
  EXPECT_FALSE(kx_json::from_text<Token>(R"({"token":"abc","username":"x"})"));
  EXPECT_FALSE(kx_json::from_text<Token>(R"({"token":"abc","expires_at":"yesterday"})"));
}

TEST(SessionToken, SameTextComparesWholeTexts) {
  using kx_app_lib::web::request::auth::same_text;
  // same_text is true only for the same length and the same bytes; a prefix such as "abc" against
  // "abcd" is unequal.
  EXPECT_TRUE(same_text("abc", "abc"));
  EXPECT_TRUE(same_text("", ""));
  EXPECT_FALSE(same_text("abc", "abd"));
  EXPECT_FALSE(same_text("abc", "abcd"));
  EXPECT_FALSE(same_text("", "a"));
}

// ---- records ----

TEST(AccountRecords, UserFromRow) {
  struct Case {
    std::optional<std::string> username;
    std::optional<std::uint8_t> role;
    User expected;
  };
  for (const Case& c : {
           // Role 2 gives an admin, while roles 1 and 3 and a missing role do not. A missing
           // username becomes empty text, and no row here yields an anonymous user.
           Case{"ann", 2, User{7, "ann", true, false}},
           Case{"bob", 1, User{7, "bob", false, false}},
           Case{std::nullopt, std::nullopt, User{7, "", false, false}},
           Case{"eve", 3, User{7, "eve", false, false}},
       }) {
    kx_entity::user::Model row;
    row.id = 7;
    row.username = c.username;
    row.role = c.role;
    EXPECT_EQ(User::from(row), c.expected);
  }
}

TEST(AccountRecords, SessionUserNeedsEveryKey) {
  const User user{3, "ann", true, false};
  // Keys are written in the order id, username, is_admin, is_anonymous, and a read needs all four.
  EXPECT_EQ(kx_json::to_text(user), R"({"id":3,"username":"ann","is_admin":true,"is_anonymous":false})");
  EXPECT_EQ(kx_json::from_text<User>(kx_json::to_text(user)).value(), user);
  EXPECT_FALSE(kx_json::from_text<User>(R"({"id":3,"username":"ann","is_admin":true})"));
}

TEST(AccountRecords, RequestBodies) {
  struct Case {
    const char* body;
    bool login_reads;
    bool reset_reads;
  };
  for (const Case& c : {
           // Login reads need a username and a password as texts, and a two-text array also reads;
           // a repeated key or a number for username fails. Reset reads also need password2 and
           // token, and an unknown key such as extra is ignored.
           Case{R"({"username":"a","password":"b"})", true, false},
           Case{R"({"username":"a"})", false, false},
           Case{R"(["a","b"])", true, false},
           Case{R"({"username":"a","password":"b","password2":"b","token":"t","extra":1})", true, true},
           Case{R"({"username":"a","password":"b","password2":"b"})", true, false},
           Case{R"({"username":"a","username":"b","password":"b"})", false, false},
           Case{R"({"username":1,"password":"b"})", false, false},
       }) {
    EXPECT_EQ(kx_json::from_text<LoginRequestPayload>(c.body).has_value(), c.login_reads) << c.body;
    EXPECT_EQ(kx_json::from_text<ResetPasswordPayload>(c.body).has_value(), c.reset_reads) << c.body;
  }
}

TEST(AccountRecords, LoginAnswerWritesIdAsTextAndAbsentAsNull) {
  LoginResponsePayload data;
  data.login = true;
  // user_id is written as a JSON string, and every unset optional field as null.
  data.user_id = "7";
  EXPECT_EQ(kx_json::to_text(data), R"({"login":true,"user_id":"7","username":null,"is_admin":false,"token":null,)"
                                    R"("permissions":null,"settings":null})");
  EXPECT_EQ(kx_json::to_text(ResetPasswordResponsePayload{std::nullopt, "bob", 2}),
            R"({"token":null,"username":"bob","code":2})");
}

TEST(AccountRecords, AccountAnswersWriteAbsentAsNull) {
  // Default-made answers write their absent lists as null; for the paginated list only the start
  // of the text is checked.
  EXPECT_EQ(kx_json::to_text(kx_app_lib::web::users::GetUserInfoResponsePayload{}), R"({"info":null})");
  kx_app_lib::web::pagination::WithPagination<kx_app_lib::web::users::GetUsersResponsePayload> list{};
  const auto text = kx_json::to_text(list);
  EXPECT_EQ(text.rfind(R"({"users":null,"next_url":null,)", 0), 0u) << text;
}

TEST(AccountRecords, SessionValues) {
  kx_app_lib::server::session::SessionState session;
  // An empty session holds no user: reading gives an empty value, and required_user fails with
  // UserSessionNotFound.
  EXPECT_FALSE(session_values::user(session).value());
  const auto missing = session_values::required_user(session);
  ASSERT_FALSE(missing);
  EXPECT_EQ(kx_app_lib::testing::code_of(missing.error()), kx_app_lib::error::ResponseCode::UserSessionNotFound);

  session_values::store(session, User{4, "bob", false, false});
  EXPECT_EQ(session_values::required_user(session).value(), (User{4, "bob", false, false}));

  // A stored user whose id is not a number fails as a SessionGetError rather than reading as a
  // missing user.
  session["uid"] = R"({"id":"four"})";
  const auto unreadable = session_values::user(session);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(std::holds_alternative<kx_app_lib::error::SessionGetError>(unreadable.error().value()));

  TestClock clock;
  const auto token = Token::make(120s, "bob", clock.clock());
  session_values::store(session, session_values::kResetPassword, token);
  EXPECT_EQ(session_values::token(session, session_values::kResetPassword).value(), token);
  // Tokens are stored under their own keys, so the reset-password token does not show under the
  // registration key.
  EXPECT_FALSE(session_values::token(session, session_values::kRegistration).value());
}

// A query cut out of a longer request target ends where its view ends, not at a NUL.
TEST(QueryText, ReadsOnlyItsOwnView) {
  const std::string target = "/api/auth/password/reset?username=bob#tail";
  // The view is exactly "username=bob", 12 characters after the question mark; "#tail" follows it
  // in memory, and the parse must stop at the view's end.
  const std::string_view query = std::string_view(target).substr(25, 12);
  const auto read = kx_app_lib::web::request::query::read<kx_app_lib::web::auth::ResetPasswordRequest>(query);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->username, "bob");
  // An empty query yields no pairs rather than an error.
  EXPECT_TRUE(kx_app_lib::web::request::query::pairs(std::string_view{}).value().empty());
}

}  // namespace
}  // namespace account_records_test
