#include "kx-core/common/system/update_install.h"
#include "kx-core/common/system/update_upload.h"

#include "services_test_root.h"

#include <sys/stat.h>

namespace common::system::update::services_update_install {
namespace {

namespace stdfs = std::filesystem;

class ServicesUpdateInstall : public services_test::TestRoot {
 protected:
  void install_old() {
    put(root_ / "app", "old app");
    put(root_ / "static" / "old.html", "old page");
  }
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
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(root_)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"app", "static", "temp"}));  // no backup or new trees left
}

TEST_F(ServicesUpdateInstall, FailedInstallationsKeepTheInstalledFiles) {
  struct Case {
    std::string label;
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
         stdfs::create_symlink(root / "static", s.extracted() / "static");
       },
       AppUpdateError::InstallError},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(root_);
    install_old();
    c.prepare(root_, staging());
    AppUpdateStatus status;
    const auto outcome = apply_application_update(settings_, &status);
    ASSERT_FALSE(outcome.has_value()) << c.label;
    EXPECT_EQ(outcome.error(), c.error) << c.label;
    EXPECT_EQ(status.error, c.error) << c.label;
    EXPECT_EQ(std::count(status.messages.begin(), status.messages.end(), "Application update complete!"), 0);
    EXPECT_EQ(get(root_ / "app"), "old app") << c.label;
    EXPECT_EQ(get(root_ / "static" / "old.html"), "old page") << c.label;
  }
}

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

TEST_F(ServicesUpdateInstall, BackupCopiesTheExecutable) {
  install_old();
  const auto exe = root_ / "app";
  struct Case {
    std::string label;
    stdfs::path exe;
    bool staged;
    std::optional<AppUpdateError> error;
  };
  const std::vector<Case> cases = {
      {"not staged", exe, false, AppUpdateError::InstallError},
      {"other name", root_ / "hub", true, AppUpdateError::BackupBinaryCreation},
      {"ok", exe, true, std::nullopt},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(bin_path(settings_), root_ / "app");
  EXPECT_EQ(backup_bin_path(settings_), root_ / "app.bkup");
}

TEST(ServicesUpdateUploadForm, Reading) {
  const std::vector<FormField> full = {{"file", "AB"}, {"file_name", "build.zip"}, {"start", "0"}, {"end", "2"},
                                       {"size", "4"},  {"chunk", "1"}, {"chunks", "2"}, {"chunk_size", "2"},
                                       {"file", "CD"}, {"chunk", "9"}, {"other", "x"}};
  const auto form = read_application_update_upload(full);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(*form, (ApplicationUpdateUpload{{"AB", "CD"}, "build.zip", 0, 2, 4, 1, 2, 2}));

  struct Case {
    std::vector<FormField> fields;
    std::string error;
  };
  auto without = [&](const std::string& name) {
    std::vector<FormField> f;
    for (const auto& x : full)
      if (x.name != name) f.push_back(x);
    return f;
  };
  auto with = [&](FormField extra) {
    std::vector<FormField> f{extra};
    f.insert(f.end(), full.begin(), full.end());
    return f;
  };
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
  EXPECT_TRUE(read_application_update_upload(with({"file", std::string(kMaxUploadPartBytes, 'x')})).has_value());
  const auto signed_start = read_application_update_upload(with({"start", "+7"}));
  ASSERT_TRUE(signed_start.has_value());
  EXPECT_EQ(signed_start->start, 7);
}

TEST_F(ServicesUpdateInstall, ChunksLandAtTheirOffsets) {
  UploadState state;
  const auto staging_dir = staging();
  int starts = 0;
  auto start = [&]() -> error::Result<void> {
    ++starts;
    return clear_and_create_upload_app_path(staging_dir);
  };
  auto chunk = [](std::int64_t n, std::int64_t of, std::int64_t at, std::string bytes, std::string name = "build.zip") {
    const auto end = at + static_cast<std::int64_t>(bytes.size());
    return ApplicationUpdateUpload{{std::move(bytes)}, std::move(name), at, end, 9, n, of, 3};
  };
  put(staging_dir.dir / "extracted" / "stale", "from an earlier upload");
  struct Step {
    ApplicationUpdateUpload form;
    bool accepted;
    bool complete;
  };
  const std::vector<Step> steps = {
      {chunk(1, 3, 0, "abc"), true, false},
      {chunk(3, 3, 6, "ghi"), false, false},              // would leave a gap
      {chunk(2, 3, 3, "def", "other.zip"), false, false}, // another upload
      {chunk(2, 3, 3, "def"), true, false},
      {chunk(2, 3, 3, "def"), true, false},               // retried: same place
      {chunk(0, 3, 0, "xxx"), false, false},
      {chunk(3, 3, 6, "ghi"), true, true},
  };
  for (const auto& step : steps) {
    const auto r = write_upload_chunk(state, staging_dir.archive(), step.form, start);
    ASSERT_EQ(r.has_value(), step.accepted) << step.form.chunk << " at " << step.form.start;
    if (r) {
      EXPECT_EQ(r->complete, step.complete);
    }
  }
  EXPECT_EQ(get(staging_dir.archive()), "abcdefghi");
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(stdfs::exists(staging_dir.dir / "extracted"));
  // After the last chunk a later chunk has no upload to join.
  EXPECT_FALSE(write_upload_chunk(state, staging_dir.archive(), chunk(2, 3, 3, "def"), start).has_value());
}

// Every chunk is held to what it declares: its bytes fill [start, end) inside the declared size,
// bytes it shares with what was written are the same bytes, and the upload is complete only when
// the last chunk leaves the whole declared size written. A refused chunk writes nothing.
TEST_F(ServicesUpdateInstall, ChunkLayoutsAreCheckedAgainstStartEndAndSize) {
  struct Chunk {
    std::int64_t n, of, start, end, size;
    std::vector<std::string> parts;
    bool accepted;
    bool complete = false;
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::string file;  // build.zip afterwards
  };
  const std::vector<Case> cases = {
      {"a last chunk that overwrites written bytes with others",
       {{1, 2, 0, 8, 8, {"ABCDEFGH"}, true}, {2, 2, 4, 6, 8, {"xy"}, false}},
       "ABCDEFGH"},
      {"a last chunk that repeats written bytes",
       {{1, 2, 0, 8, 8, {"ABCDEFGH"}, true}, {2, 2, 4, 6, 8, {"EF"}, true, true}},
       "ABCDEFGH"},
      {"a last chunk that leaves the file short, then the right one",
       {{1, 2, 0, 4, 8, {"abcd"}, true}, {2, 2, 4, 6, 8, {"ef"}, false}, {2, 2, 4, 8, 8, {"efgh"}, true, true}},
       "abcdefgh"},
      {"the issue's layout with a larger declared size",
       {{1, 2, 0, 8, 10, {"ABCDEFGH"}, true}, {2, 2, 4, 6, 10, {"xy"}, false}},
       "ABCDEFGH"},
      {"a single chunk short of its size", {{1, 1, 0, 3, 4, {"abc"}, false}}, ""},
      {"more bytes than start to end", {{1, 1, 0, 4, 5, {"abcde"}, false}}, ""},
      {"fewer bytes than start to end", {{1, 1, 0, 5, 5, {"abcd"}, false}}, ""},
      {"an end past the size", {{1, 1, 0, 4, 3, {"abcd"}, false}}, ""},
      {"an end before the start", {{1, 2, 0, 2, 4, {"ab"}, true}, {2, 2, 2, 1, 4, {}, false}}, "ab"},
      {"a negative size", {{1, 1, 0, 0, -1, {}, false}}, ""},
      {"a gap", {{1, 3, 0, 2, 6, {"ab"}, true}, {2, 3, 4, 6, 6, {"ef"}, false}}, "ab"},
      {"another size in the middle of an upload", {{1, 2, 0, 2, 4, {"ab"}, true}, {2, 2, 2, 4, 5, {"cd"}, false}}, "ab"},
      {"an overlapping chunk that also extends the file",
       {{1, 3, 0, 3, 6, {"abc"}, true}, {2, 3, 1, 4, 6, {"bcd"}, true}, {3, 3, 4, 6, 6, {"ef"}, true, true}},
       "abcdef"},
      {"an overlap compared across the chunk's parts",
       {{1, 2, 0, 4, 6, {"ab", "cd"}, true}, {2, 2, 1, 6, 6, {"b", "cX", "ef"}, false}, {2, 2, 1, 6, 6, {"bc", "d", "ef"}, true, true}},
       "abcdef"},
      {"an empty upload", {{1, 1, 0, 0, 0, {}, true, true}}, ""},
      {"a malformed first chunk leaves the upload under way alone",
       {{1, 2, 0, 4, 8, {"abcd"}, true}, {1, 2, 2, 4, 8, {"cd"}, false}, {1, 1, 0, 3, 4, {"abc"}, false}},
       "abcd"},
  };
  const auto staging_dir = staging();
  for (const auto& c : cases) {
    UploadState state;
    auto start = [&]() -> error::Result<void> { return clear_and_create_upload_app_path(staging_dir); };
    int step = 0;
    for (const auto& chunk : c.chunks) {
      const ApplicationUpdateUpload form{chunk.parts, "build.zip", chunk.start, chunk.end, chunk.size, chunk.n, chunk.of, 4};
      const auto r = write_upload_chunk(state, staging_dir.archive(), form, start);
      ASSERT_EQ(r.has_value(), chunk.accepted) << c.name << ", step " << step;
      if (r) {
        EXPECT_EQ(r->complete, chunk.complete) << c.name << ", step " << step;
      }
      ++step;
    }
    EXPECT_EQ(stdfs::exists(staging_dir.archive()) ? get(staging_dir.archive()) : "", c.file) << c.name;
    stdfs::remove_all(staging_dir.dir);
  }
}

}  // namespace
}  // namespace common::system::update::services_update_install

namespace common::system::update::services_update_install {
namespace {

TEST(ServicesUpdateSigner, HeldSettingReplacesTheBuiltInSigner) {
  SystemSettings settings = SystemSettings::defaults();
  EXPECT_EQ(update_signer(settings), kDefaultUpdateSigner);
  settings.deployment.update_signer = "lab-signer-0123456789x";
  EXPECT_EQ(update_signer(settings), "lab-signer-0123456789x");
}

}  // namespace
}  // namespace common::system::update::services_update_install
