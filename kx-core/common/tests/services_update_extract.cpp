/*
 * Checks the update extraction step. A zip staged as the update archive is verified by its JSON
 * comment (signer and target triple), then unpacked into the staging tree's extracted folder, with
 * progress messages, pct_done and an error kept in an AppUpdateStatus. ZipWriter builds the test
 * archives in memory from good_entries(), optionally changed per case, and stage() writes them to
 * the archive path. A refused package must end its messages with an "Error: " line and leave no
 * staging folder. An unpacking cut short must never leave a partial extracted tree.
 * check_update_comment is also run on bare comments.
 */
#include "kx-core/common/system/update_extract.h"

#include "services_zip_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace common::system::update::services_update_extract {
namespace {

namespace stdfs = std::filesystem;
using services_test::Method;
using services_test::ZipEntry;
using services_test::ZipWriter;

// The signer and triple passed to every extraction call; a package comment must name both.
constexpr std::string_view kSigner = "test-signer-0123456789";
constexpr std::string_view kTriple = "aarch64-unknown-linux-gnu";

// Serializes the comment as compact JSON. With the default arguments it is a comment the
// extraction accepts; changing the signer or the triple gives the matching refusal.
std::string comment(std::string_view signer = kSigner, std::string_view triple = kTriple) {
  return nlohmann::json{{"signer", signer}, {"triple", triple}, {"version", "9.9"}}.dump();
}

// The entries cover a folder and each compression method. app must be present (the "no executable"
// case drops it) and carries mode 0104777, so the first test can see setuid and group/world write
// removed. README is read back from extracted like every other file entry.
std::vector<ZipEntry> good_entries() {
  return {
      {"app", std::string(5000, 'E'), Method::Stored, 0104777},
      {"static/", "", Method::Stored, 040755},
      {"static/index.html", "<html>" + std::string(3000, 'h') + "</html>", Method::Deflate},
      {"static/js/app.js", "console.log('x');" + std::string(2000, 'j'), Method::Bzip2},
      {"static/data.bin", std::string(70000, 'z') + "end", Method::Zstd},
      {"README", "not installed", Method::Stored},
  };
}

// Unlike TestRoot, this fixture holds only an UpdateStaging whose dir is root/temp/.update; it
// keeps no settings.
class ServicesUpdateExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() /
            ("services_update_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    staging_.dir = root_ / "temp" / ".update";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Creates the staging folder before writing the archive bytes in binary mode, so they reach the
  // file unchanged.
  void stage(const std::string& bytes) {
    stdfs::create_directories(staging_.dir);
    std::ofstream(staging_.archive(), std::ios::binary) << bytes;
  }
  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  stdfs::path root_;
  UpdateStaging staging_;
};

TEST_F(ServicesUpdateExtract, VerifiesAndUnpacksEveryMethod) {
  stage(ZipWriter{}.build(good_entries(), comment()));
  AppUpdateStatus status;
  // The three messages are expected in this order, and the last one only on success.
  ASSERT_TRUE(run_update_extraction(staging_, kSigner, kTriple, status).has_value());
  EXPECT_EQ(status.messages, (std::vector<std::string>{"Extracting update files...", "Verified update contents...",
                                                        "Extracted new resources...application will update on restart."}));
  EXPECT_EQ(status.pct_done, 1.0F);
  EXPECT_EQ(status.error, std::nullopt);
  // An absent error is serialized as JSON null, not left out.
  EXPECT_EQ(to_json_value(status)["error"], nullptr);

  for (const auto& entry : good_entries()) {
    // Folder entries have no content to compare.
    if (entry.name.ends_with('/')) continue;
    EXPECT_EQ(read(staging_.extracted() / entry.name), entry.content) << entry.name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((staging_.extracted() / "app").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // setuid and group/world write cleared
  ASSERT_EQ(::stat((staging_.extracted() / "static" / "index.html").c_str(), &st), 0);
  // index.html was given no mode, and it is expected to come out as 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ServicesUpdateExtract, RefusedPackagesLeaveNoStagingFolder) {
  const std::vector<std::string> extracting = {"Extracting update files..."};
  const std::vector<std::string> verified = {"Extracting update files...", "Verified update contents..."};
  // Keeps every good entry and appends the extra ones, so only the appended entry can cause the
  // refusal.
  auto with = [](std::vector<ZipEntry> extra) {
    auto entries = good_entries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  auto without_app = good_entries();
  without_app.erase(without_app.begin());
  auto zstd_bad_crc = good_entries();
  // Index 4 is static/data.bin, the Zstd entry. A claimed CRC that does not match its content must
  // stop the unpacking.
  zstd_bad_crc[4].claimed_crc = 1234;
  auto zstd_bomb = good_entries();
  // Declaring 100 bytes for an entry that inflates to 70003 bytes must be refused.
  zstd_bomb[4].claimed_size = 100;

  struct Case {
    std::string label;
    std::optional<std::string> archive;  // none: no build.zip at all
    AppUpdateError error;
    // The messages expected before the final "Error: <name>" line, which the loop appends.
    std::vector<std::string> messages_before_error;
    ExtractLimits limits = {};
  };
  // The expected messages show how far each package got. "extracting" means it was refused while
  // opening the archive or reading its comment. "verified" means the comment passed and the
  // entries were refused. A missing archive logs its own line instead of the first message.
  const std::vector<Case> cases = {
      {"no archive", std::nullopt, AppUpdateError::ArchiveNotFound, {"Error: update package not found"}},
      {"not a zip", std::string("definitely not a zip archive"), AppUpdateError::ArchiveNotFound, extracting},
      {"no comment", ZipWriter{}.build(good_entries(), std::nullopt), AppUpdateError::InvalidSignature, extracting},
      {"comment not json", ZipWriter{}.build(good_entries(), "signed"), AppUpdateError::InvalidSignature, extracting},
      {"signer missing", ZipWriter{}.build(good_entries(), R"({"triple":"aarch64-unknown-linux-gnu"})"),
       AppUpdateError::InvalidSignature, extracting},
      {"wrong signer", ZipWriter{}.build(good_entries(), comment("someone-else-123456789")),
       AppUpdateError::InvalidSignature, extracting},
      {"wrong triple", ZipWriter{}.build(good_entries(), comment(kSigner, "x86_64-pc-windows-msvc")),
       AppUpdateError::InvalidArchitecture, extracting},
      {"path escape", ZipWriter{}.build(with({{"static/../../../escaped", "x"}}), comment()),
       AppUpdateError::InstallError, verified},
      {"absolute name", ZipWriter{}.build(with({{"/tmp/absolute", "x"}}), comment()), AppUpdateError::InstallError,
       verified},
      {"symbolic link", ZipWriter{}.build(with({{"static/link", "/etc/passwd", Method::Stored, 0120777}}), comment()),
       AppUpdateError::InstallError, verified},
      {"device file", ZipWriter{}.build(with({{"static/dev", "", Method::Stored, 020644}}), comment()),
       AppUpdateError::InstallError, verified},
      // libzip already refuses to open an archive that repeats a name
      {"repeated name", ZipWriter{}.build(with({{"static/index.html", "again"}}), comment()),
       AppUpdateError::ArchiveNotFound, extracting},
      {"name repeated as folder", ZipWriter{}.build(with({{"app/", "", Method::Stored, 040755}}), comment()),
       AppUpdateError::InstallError, verified},
      {"unknown method", ZipWriter{}.build(with({{"static/x", "abc", Method::Lzma}}), comment()),
       AppUpdateError::InstallError, verified},
      {"no executable", ZipWriter{}.build(without_app, comment()), AppUpdateError::InstallError, verified},
      {"bad crc", ZipWriter{}.build(zstd_bad_crc, comment()), AppUpdateError::InstallError, verified},
      {"size understated", ZipWriter{}.build(zstd_bomb, comment()), AppUpdateError::InstallError, verified},
      {"too many entries", ZipWriter{}.build(good_entries(), comment()), AppUpdateError::InstallError, verified,
       ExtractLimits{5, std::uint64_t{1} << 30}},
      {"too large", ZipWriter{}.build(good_entries(), comment()), AppUpdateError::InstallError, verified,
       ExtractLimits{100, 50000}},
  };
  // In the last two cases, good_entries has six entries against a limit of 5, and data.bin alone
  // holds 70003 bytes against 50000.
  for (const auto& c : cases) {
    // Each case starts from an empty root, so a staging folder left by the previous case cannot
    // hide a failure to clean up in this one.
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    if (c.archive) stage(*c.archive);
    // The stale message must be gone afterwards, because the expected messages do not include it.
    AppUpdateStatus status{{"stale"}, 0.5F, std::nullopt};
    const auto outcome = run_update_extraction(staging_, kSigner, kTriple, status, c.limits);
    ASSERT_FALSE(outcome.has_value()) << c.label;
    EXPECT_EQ(outcome.error(), c.error) << c.label;
    auto messages = c.messages_before_error;
    messages.push_back("Error: " + std::string(to_string(c.error)));
    EXPECT_EQ(status.messages, messages) << c.label;
    EXPECT_EQ(status.error, c.error) << c.label;
    EXPECT_FALSE(stdfs::exists(staging_.dir)) << c.label;
    // Checks that no case wrote the escaping entry at root/escaped.
    EXPECT_FALSE(stdfs::exists(root_ / "escaped")) << c.label;
  }
}

// The process may end part-way through an unpacking (a restart, a power cut), and the next start
// installs whatever `extracted` holds: it only ever holds a whole, checked package.
TEST_F(ServicesUpdateExtract, AnUnpackingThatStopsPartWayLeavesNothingToInstall) {
  // The executable comes first and unpacks whole; the damaged entry after it stops the unpacking.
  auto damaged_last = good_entries();
  // back() is README, so the bad CRC is met only after every other entry, app included, has been
  // written.
  damaged_last.back().claimed_crc = 99;
  stage(ZipWriter{}.build(damaged_last, comment()));
  EXPECT_EQ(extract_application_update(staging_, kSigner, kTriple, nullptr), std::unexpected(AppUpdateError::InstallError));
  // Neither the final tree nor the in-progress unpacking folder may remain.
  EXPECT_FALSE(stdfs::exists(staging_.extracted()));
  EXPECT_FALSE(stdfs::exists(staging_.unpacking()));

  // What an unpacking cut short left behind is neither installed nor merged into the next one.
  stdfs::create_directories(staging_.unpacking() / "static");
  std::ofstream(staging_.unpacking() / "app") << "half an executable";
  std::ofstream(staging_.unpacking() / "left-over") << "x";
  stage(ZipWriter{}.build(good_entries(), comment()));
  ASSERT_TRUE(extract_application_update(staging_, kSigner, kTriple, nullptr).has_value());
  EXPECT_EQ(read(staging_.extracted() / "app"), good_entries().front().content);
  // left-over existed only in the old unpacking folder, so finding it here would mean the two
  // unpackings were merged.
  EXPECT_FALSE(stdfs::exists(staging_.extracted() / "left-over"));
  EXPECT_FALSE(stdfs::exists(staging_.unpacking()));
}

// With no messages beforehand, the missing archive gives two lines: its own not-found line and the
// generic "Error: ArchiveNotFound". pct_done stays 0.0, and error is written as the enum name.
TEST_F(ServicesUpdateExtract, MissingArchiveStatusInJson) {
  AppUpdateStatus status;
  ASSERT_FALSE(run_update_extraction(staging_, kSigner, kTriple, status).has_value());
  EXPECT_EQ(to_json_value(status).dump(),
            R"({"messages":["Error: update package not found","Error: ArchiveNotFound"],"pct_done":0.0,"error":"ArchiveNotFound"})");
}

// Runs check_update_comment on the comment alone. An absent or empty comment, non-object JSON, a
// non-string or missing signer, a signer one character short, or a repeated key all give
// InvalidSignature. Only the right signer with another triple gives InvalidArchitecture.
TEST(ServicesUpdateComment, Outcomes) {
  struct Case {
    std::optional<std::string> comment;
    std::optional<AppUpdateError> error;
  };
  const std::vector<Case> cases = {
      {comment(), std::nullopt},
      {std::nullopt, AppUpdateError::InvalidSignature},
      {"", AppUpdateError::InvalidSignature},
      {"[]", AppUpdateError::InvalidSignature},
      {R"({"signer":1,"triple":"aarch64-unknown-linux-gnu"})", AppUpdateError::InvalidSignature},
      {R"({"signer":"test-signer-0123456789"})", AppUpdateError::InvalidSignature},
      {comment("test-signer-012345678"), AppUpdateError::InvalidSignature},
      {comment(kSigner, "aarch64-unknown-linux-musl"), AppUpdateError::InvalidArchitecture},
      // A repeated key leaves it open which value was signed: the comment is unreadable.
      {R"({"signer":"someone-else-123456789","signer":"test-signer-0123456789","triple":"aarch64-unknown-linux-gnu"})",
       AppUpdateError::InvalidSignature},
      {R"({"signer":"test-signer-0123456789","triple":"x86_64-pc-windows-msvc","triple":"aarch64-unknown-linux-gnu"})",
       AppUpdateError::InvalidSignature},
  };
  for (const auto& c : cases) {
    const auto r = check_update_comment(c.comment ? std::optional<std::string_view>(*c.comment) : std::nullopt,
                                        kSigner, kTriple);
    // Maps a success to nullopt so it compares with the expected optional error.
    EXPECT_EQ(r.has_value() ? std::nullopt : std::optional(r.error()), c.error) << c.comment.value_or("<none>");
  }
  // The built-in signer has 22 characters, the same length as kSigner.
  EXPECT_EQ(kDefaultUpdateSigner.size(), 22u);
}

}  // namespace
}  // namespace common::system::update::services_update_extract
