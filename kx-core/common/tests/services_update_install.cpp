/*
 * Tests installing an unpacked update and receiving its upload. The fixture puts an old app and
 * static folder under the root, and a new pair under the staging tree's extracted folder.
 * apply_application_update must swap them in, give the executable mode 0755 and remove the staging
 * folder; on failure it must keep the old files. make_backup_binary, the upload form reader and
 * write_upload_chunk are also tested alone. Chunks pass through one UploadState in the order of
 * their numbers, with a callback that prepares the staging folder whenever a chunk 1 is taken.
 */
#include "kx-core/common/system/update_install.h"
#include "kx-core/common/system/update_upload.h"

#include "services_test_root.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <variant>

namespace common::system::update::services_update_install {
namespace {

namespace stdfs = std::filesystem;

// Builds UpdateStaging from settings_ on each call, so it always follows the root_ chosen in
// SetUp.
class ServicesUpdateInstall : public services_test::TestRoot {
 protected:
  void install_old() {
    put(root_ / "app", "old app");
    put(root_ / "static" / "old.html", "old page");
  }
  // Puts a complete new package, an executable and a static folder, where apply_application_update
  // looks for it.
  void stage_new() {
    put(staging().extracted() / "app", "new app");
    put(staging().extracted() / "static" / "new.html", "new page");
  }
  UpdateStaging staging() const { return update_staging(settings_); }
};

TEST_F(ServicesUpdateInstall, InstallsAndReportsEachStep) {
  install_old();
  stage_new();
  AppUpdateStatus status;
  ASSERT_TRUE(apply_application_update(settings_, &status).has_value());
  // One message per step, in this order; the last one appears only when every step succeeded.
  EXPECT_EQ(status.messages, (std::vector<std::string>{"Applying application update...", "Applied application permissions.",
                                                        "Cleaning up temp files...", "Application update complete!"}));
  EXPECT_EQ(status.pct_done, 1.0F);
  EXPECT_EQ(status.error, std::nullopt);
  EXPECT_EQ(get(root_ / "app"), "new app");
  EXPECT_EQ(get(root_ / "static" / "new.html"), "new page");
  EXPECT_FALSE(stdfs::exists(root_ / "static" / "old.html"));
  EXPECT_FALSE(stdfs::exists(staging().dir));
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "app").c_str(), &st), 0);
  // put wrote the new app with default permissions, so 0755 here must come from the install step.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Lists the root's top level: temp is expected to remain even though the staging folder is gone.
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(root_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"app", "static", "temp"}));  // no backup or new trees left
}

TEST_F(ServicesUpdateInstall, FailedInstallationsKeepTheInstalledFiles) {
  struct Case {
    std::string label;
    // prepare gets the root and the staging paths, and leaves the staged package incomplete or
    // invalid in one way.
    std::function<void(const stdfs::path&, const UpdateStaging&)> prepare;
    AppUpdateError error;
  };
  const std::vector<Case> cases = {
      {"nothing unpacked", [](const stdfs::path&, const UpdateStaging& s) { stdfs::create_directories(s.dir); },
       AppUpdateError::InstallError},
      {"no static", [](const stdfs::path&, const UpdateStaging& s) { put(s.extracted() / "app", "new app"); },
       AppUpdateError::InstallError},
      {"no app", [](const stdfs::path&, const UpdateStaging& s) { put(s.extracted() / "static" / "new.html", "n"); },
       AppUpdateError::InstallError},
      {"static is a link",
       [](const stdfs::path& root, const UpdateStaging& s) {
         put(s.extracted() / "app", "new app");
         // extracted/static is a symbolic link to the installed static folder, which the install
         // must refuse.
         stdfs::create_symlink(root / "static", s.extracted() / "static");
       },
       AppUpdateError::InstallError},
  };
  for (const auto& c : cases) {
    // Resets the root, so each case starts from the old install alone.
    stdfs::remove_all(root_);
    install_old();
    c.prepare(root_, staging());
    AppUpdateStatus status;
    const auto outcome = apply_application_update(settings_, &status);
    ASSERT_FALSE(outcome.has_value()) << c.label;
    EXPECT_EQ(outcome.error(), c.error) << c.label;
    EXPECT_EQ(status.error, c.error) << c.label;
    // The completion message must never appear on a failed run.
    EXPECT_EQ(std::count(status.messages.begin(), status.messages.end(), "Application update complete!"), 0);
    EXPECT_EQ(get(root_ / "app"), "old app") << c.label;
    EXPECT_EQ(get(root_ / "static" / "old.html"), "old page") << c.label;
  }
}

// A folder named app sits where the executable goes, so replacing the executable fails. The old
// static folder must then be back in place, with no new page left.
TEST_F(ServicesUpdateInstall, ExecutableThatCannotBeReplacedRestoresTheFrontEnd) {
  put(root_ / "static" / "old.html", "old page");
  put(root_ / "app" / "in-the-way", "a folder where the executable goes");
  stage_new();
  AppUpdateStatus status;
  const auto outcome = apply_application_update(settings_, &status);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), AppUpdateError::MainBinaryReplacement);
  EXPECT_EQ(get(root_ / "static" / "old.html"), "old page");
  EXPECT_FALSE(stdfs::exists(root_ / "static" / "new.html"));
  EXPECT_TRUE(stdfs::exists(staging().extracted() / "app"));  // staging stays for a later try
}

// make_backup_binary copies the executable to app.bkup; it never moves it. It succeeds only when a
// package is staged and the executable given is root/app.
TEST_F(ServicesUpdateInstall, BackupCopiesTheExecutable) {
  install_old();
  const auto exe = root_ / "app";
  struct Case {
    std::string label;
    stdfs::path exe;
    bool staged;
    std::optional<AppUpdateError> error;
  };
  // An unstaged package gives InstallError. An executable named hub is not the one the package
  // replaces, so it gives BackupBinaryCreation.
  const std::vector<Case> cases = {
      {"not staged", exe, false, AppUpdateError::InstallError},
      {"other name", root_ / "hub", true, AppUpdateError::BackupBinaryCreation},
      {"ok", exe, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts with no staging and no backup, so a backup from an earlier case cannot
    // satisfy the check.
    stdfs::remove_all(staging().dir);
    stdfs::remove(root_ / "app.bkup");
    if (c.staged) stage_new();
    const auto outcome = make_backup_binary(c.exe, root_, staging());
    if (c.error) {
      ASSERT_FALSE(outcome.has_value()) << c.label;
      EXPECT_EQ(outcome.error(), error::Error{*c.error}) << c.label;
      EXPECT_FALSE(stdfs::exists(root_ / "app.bkup")) << c.label;
    } else {
      ASSERT_TRUE(outcome.has_value()) << c.label;
      EXPECT_EQ(get(root_ / "app.bkup"), "old app");
    }
    EXPECT_EQ(get(root_ / "app"), "old app") << c.label;  // never moved away
  }
  // A run from the backup itself keeps it as it is.
  EXPECT_TRUE(make_backup_binary(root_ / "app.bkup", root_, staging()).has_value());
  EXPECT_EQ(get(root_ / "app.bkup"), "old app");
  // Both paths come from settings: the executable under the root, and its backup with a .bkup
  // suffix.
  EXPECT_EQ(bin_path(settings_), root_ / "app");
  EXPECT_EQ(backup_bin_path(settings_), root_ / "app.bkup");
}

// In full, both "file" values are kept in order and "other" is ignored. The later chunk value 9 is
// not used: the form keeps the first, 1.
TEST(ServicesUpdateUploadForm, Reading) {
  const std::vector<FormField> full = {{"file", "AB"}, {"file_name", "build.zip"}, {"start", "0"}, {"end", "2"},
                                       {"size", "4"},  {"chunk", "1"}, {"chunks", "2"}, {"chunk_size", "2"},
                                       {"file", "CD"}, {"chunk", "9"}, {"other", "x"}};
  const auto form = read_application_update_upload(full);
  ASSERT_TRUE(form.has_value());
  // The field order is file parts, name, start, end, size, chunk, chunks, chunk_size.
  EXPECT_EQ(*form, (ApplicationUpdateUpload{{"AB", "CD"}, "build.zip", 0, 2, 4, 1, 2, 2}));

  struct Case {
    std::vector<FormField> fields;
    std::string error;
  };
  // Drops every field with the given name.
  auto without = [&](const std::string& name) {
    std::vector<FormField> f;
    for (const auto& x : full)
      if (x.name != name) f.push_back(x);
    return f;
  };
  // Puts the extra field first, so it is read before full's field of the same name.
  auto with = [&](FormField extra) {
    std::vector<FormField> f{extra};
    f.insert(f.end(), full.begin(), full.end());
    return f;
  };
  // A number may carry one leading sign but no text, double sign, lone sign or empty value. A file
  // part one byte over kMaxUploadPartBytes is refused. file_name may not repeat, even with the
  // same value.
  const std::vector<Case> cases = {
      {without("file_name"), "missing field `file_name`"},
      {without("chunks"), "missing field `chunks`"},
      {with({"start", "zero"}), "invalid number in field `start`"},
      {with({"start", "+-5"}), "invalid number in field `start`"},
      {with({"start", "+"}), "invalid number in field `start`"},
      {with({"start", ""}), "invalid number in field `start`"},
      {with({"file", std::string(kMaxUploadPartBytes + 1, 'x')}), "field `file` is larger than 8388608 bytes"},
      {with({"file_name", "other.zip"}), "field `file_name` is repeated"},
      {with({"file_name", "build.zip"}), "field `file_name` is repeated"},
  };
  for (const auto& c : cases) {
    const auto r = read_application_update_upload(c.fields);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A file part of exactly kMaxUploadPartBytes is accepted.
  EXPECT_TRUE(read_application_update_upload(with({"file", std::string(kMaxUploadPartBytes, 'x')})).has_value());
  // The extra start comes first, so "+7" is the value read and full's 0 is not, which gives 7.
  const auto signed_start = read_application_update_upload(with({"start", "+7"}));
  ASSERT_TRUE(signed_start.has_value());
  EXPECT_EQ(signed_start->start, 7);
}

// Chunks are taken by their number alone: "start", "end", "size" and "chunk_size" may say
// anything (an inclusive end, zeros); chunk 1 starts afresh, chunk k follows chunk k-1 of the same
// upload, chunk = chunks completes it; anything else is refused, with why, and writes nothing.
TEST_F(ServicesUpdateInstall, ChunksAreTakenInTheOrderOfTheirNumbers) {
  struct Chunk {
    std::int64_t n, of;
    std::string bytes;
    std::string refusal;  // a piece of the refusal's reason; empty: taken
    bool complete = false;
    std::string name = "build.zip";
    std::int64_t start = 0, end = 0, size = 0, chunk_size = 0;
  };
  // The unused fields as three front-ends fill them for 9 bytes in chunks of 3.
  auto exclusive = [](std::int64_t n, std::int64_t of, std::string bytes, bool complete = false) {
    // Chunk n of three-byte chunks starts at byte (n-1)*3; chunk 2 gives start 3 and an exclusive
    // end of 6.
    const std::int64_t at = (n - 1) * 3;
    return Chunk{n, of, std::move(bytes), "", complete, "build.zip", at, at + 3, 9, 3};
  };
  auto inclusive = [](std::int64_t n, std::int64_t of, std::string bytes, bool complete = false) {
    const std::int64_t at = (n - 1) * 3;
    // The same numbers with an inclusive end: chunk 2 gives start 3, end 5.
    return Chunk{n, of, std::move(bytes), "", complete, "build.zip", at, at + 2, 9, 3};
  };
  auto zeros = [](std::int64_t n, std::int64_t of, std::string bytes, bool complete = false) {
    return Chunk{n, of, std::move(bytes), "", complete};
  };
  // A refused chunk carries XXX, which must never show up in the resulting file.
  auto refused = [](std::int64_t n, std::int64_t of, std::string why, std::string name = "build.zip") {
    return Chunk{n, of, "XXX", std::move(why), false, std::move(name)};
  };
  const char* kNoUpload = "is out of order: no upload of this file in";
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::optional<std::string> file;  // build.zip afterwards; none: not there
    // How many times the start callback ran, that is, how many uploads were begun.
    int starts;
  };
  // In "chunk 1 starts the upload afresh", the second chunk 1, now of 2, discards abc and def.
  // Chunk 3 of 3 then finds no matching upload, and the file ends as XYZ after two starts.
  const std::vector<Case> cases = {
      {"three chunks with an exclusive end",
       {exclusive(1, 3, "abc"), exclusive(2, 3, "def"), exclusive(3, 3, "ghi", true)}, "abcdefghi", 1},
      {"three chunks with an inclusive end",
       {inclusive(1, 3, "abc"), inclusive(2, 3, "def"), inclusive(3, 3, "ghi", true)}, "abcdefghi", 1},
      {"zeros in every field the order does not rest on",
       {zeros(1, 3, "abc"), zeros(2, 3, "def"), zeros(3, 3, "ghi", true)}, "abcdefghi", 1},
      {"chunks of other sizes than they say", {exclusive(1, 2, "a"), exclusive(2, 2, "bcdefghijk", true)}, "abcdefghijk", 1},
      {"a chunk 2 without a chunk 1", {refused(2, 3, kNoUpload)}, std::nullopt, 0},
      {"a chunk that skips one",
       {zeros(1, 3, "abc"), refused(3, 3, "is out of order: the upload under way takes chunk 2 next"),
        zeros(2, 3, "def"), zeros(3, 3, "ghi", true)},
       "abcdefghi", 1},
      {"a repeated chunk",
       {zeros(1, 3, "abc"), zeros(2, 3, "def"), refused(2, 3, "takes chunk 3 next"), zeros(3, 3, "ghi", true)},
       "abcdefghi", 1},
      {"a chunk of another file or chunk count",
       {zeros(1, 3, "abc"), refused(2, 3, kNoUpload, "other.zip"), refused(2, 4, kNoUpload), zeros(2, 3, "def"),
        zeros(3, 3, "ghi", true)},
       "abcdefghi", 1},
      {"chunk 1 starts the upload afresh",
       {zeros(1, 3, "abc"), zeros(2, 3, "def"), zeros(1, 2, "XY"), refused(3, 3, kNoUpload), zeros(2, 2, "Z", true)},
       "XYZ", 2},
      {"numbers that are no chunk",
       {refused(0, 0, "is not a chunk number"), refused(0, 3, "is not a chunk number"),
        refused(-1, 3, "is not a chunk number"), refused(4, 3, "is not a chunk number"),
        refused(1, 0, "is not a chunk number")},
       std::nullopt, 0},
      {"a chunk after the last one",
       {zeros(1, 2, "ab"), zeros(2, 2, "cd", true), refused(2, 2, kNoUpload)}, "abcd", 1},
      {"an empty upload", {zeros(1, 1, "", true)}, "", 1},
  };
  const auto staging_dir = staging();
  for (const auto& c : cases) {
    stdfs::remove_all(staging_dir.dir);
    // The start callback is expected to clear this stale file, so the extracted folder survives
    // only in cases where no chunk 1 was taken.
    put(staging_dir.dir / "extracted" / "stale", "from an earlier upload");
    UploadState state;
    int starts = 0;
    // Counts each call, so a case can check that only a chunk 1 begins an upload.
    auto start = [&]() -> error::Result<void> {
      ++starts;
      return clear_and_create_upload_app_path(staging_dir);
    };
    int step = 0;
    for (const auto& chunk : c.chunks) {
      const ApplicationUpdateUpload form{{chunk.bytes}, chunk.name,  chunk.start, chunk.end,
                                         chunk.size,    chunk.n,     chunk.of,    chunk.chunk_size};
      // state carries the upload under way from one call to the next.
      const auto r = write_upload_chunk(state, staging_dir.archive(), form, start);
      ASSERT_EQ(r.has_value(), chunk.refusal.empty()) << c.name << ", step " << step;
      if (r) {
        EXPECT_EQ(r->complete, chunk.complete) << c.name << ", step " << step;
      } else {
        const auto* why = std::get_if<ChunkRefused>(&r.error());
        ASSERT_NE(why, nullptr) << c.name << ", step " << step;
        EXPECT_NE(why->reason.find(chunk.refusal), std::string::npos) << c.name << ": " << why->reason;
        // Every reason begins with "upload chunk n of m", for example "upload chunk 4 of 3".
        EXPECT_EQ(why->reason.rfind("upload chunk " + std::to_string(chunk.n) + " of " + std::to_string(chunk.of), 0),
                  0U)
            << why->reason;
      }
      ++step;
    }
    const bool there = stdfs::exists(staging_dir.archive());
    EXPECT_EQ(there ? std::optional(get(staging_dir.archive())) : std::nullopt, c.file) << c.name;
    EXPECT_EQ(starts, c.starts) << c.name;
    EXPECT_EQ(stdfs::exists(staging_dir.dir / "extracted"), c.starts == 0) << c.name;
  }
}

// What a failed try at a chunk left must not stay in the file when the chunk comes again, and a
// first chunk whose start fails leaves no upload under way.
TEST_F(ServicesUpdateInstall, AChunkSentAgainAfterAFailureLeavesNoStaleBytes) {
  const auto staging_dir = staging();
  UploadState state;
  auto start = [&]() -> error::Result<void> { return clear_and_create_upload_app_path(staging_dir); };
  auto form = [](std::int64_t n, std::string bytes) {
    return ApplicationUpdateUpload{{std::move(bytes)}, "build.zip", 0, 0, 0, n, 3, 0};
  };
  // abc fills bytes 0 to 2. The appended 16 bytes are what a chunk 2 write that broke off partway
  // left behind.
  ASSERT_TRUE(write_upload_chunk(state, staging_dir.archive(), form(1, "abc"), start).has_value());
  // A write of chunk 2 that broke off after bytes that reach past where the chunk will end.
  std::ofstream(staging_dir.archive(), std::ios::binary | std::ios::app) << "dXXXXXXXXXXXXXXX";
  // def and ghi overwrite bytes 3 to 8. Without cutting the file at the chunk's end, bytes 9 to 18
  // of the 19-byte file would stay.
  ASSERT_TRUE(write_upload_chunk(state, staging_dir.archive(), form(2, "def"), start).has_value());
  ASSERT_TRUE(write_upload_chunk(state, staging_dir.archive(), form(3, "ghi"), start).has_value());
  EXPECT_EQ(get(staging_dir.archive()), "abcdefghi");

  // A start callback that always returns a permission-denied I/O error.
  auto failing = []() -> error::Result<void> {
    return std::unexpected(error::Error{error::StdIo{std::make_error_code(std::errc::permission_denied)}});
  };
  // Begins a fresh upload after the completed one.
  ASSERT_TRUE(write_upload_chunk(state, staging_dir.archive(), form(1, "abc"), start).has_value());
  const auto failed = write_upload_chunk(state, staging_dir.archive(), form(1, "abc"), failing);
  ASSERT_FALSE(failed.has_value());
  // A failed start is reported as the callback's Error, not as a refusal.
  EXPECT_TRUE(std::holds_alternative<error::Error>(failed.error()));
  const auto after = write_upload_chunk(state, staging_dir.archive(), form(2, "def"), start);
  ASSERT_FALSE(after.has_value());
  // The failed chunk 1 dropped the upload begun just before it, so chunk 2 finds none and is
  // refused.
  EXPECT_TRUE(std::holds_alternative<ChunkRefused>(after.error()));
}

}  // namespace
}  // namespace common::system::update::services_update_install

namespace common::system::update::services_update_install {
namespace {

// update_signer returns the built-in signer until deployment.update_signer is set, and that value
// afterwards.
TEST(ServicesUpdateSigner, HeldSettingReplacesTheBuiltInSigner) {
  SystemSettings settings = SystemSettings::defaults();
  EXPECT_EQ(update_signer(settings), kDefaultUpdateSigner);
  settings.deployment.update_signer = "lab-signer-0123456789x";
  EXPECT_EQ(update_signer(settings), "lab-signer-0123456789x");
}

}  // namespace
}  // namespace common::system::update::services_update_install
