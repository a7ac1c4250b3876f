// multipart/form-data bodies: parts, and the chunked-upload form with its limits.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/web/request/multipart.h"

namespace {

using namespace kx_app_lib::web::request::multipart;

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (name == "file") body += "; filename=\"blob\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + value + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

std::vector<std::pair<std::string, std::string>> upload_fields(std::string file = "abc") {
  return {{"file", std::move(file)}, {"file_name", "build.zip"}, {"start", "0"}, {"end", "3"},
          {"size", "3"},            {"chunk", "1"},              {"chunks", "1"}, {"chunk_size", "3"}};
}

TEST(Multipart, FindsTheBoundary) {
  EXPECT_EQ(boundary_of("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(boundary_of("Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\""), "a b;c");
  EXPECT_FALSE(boundary_of("application/json"));
  EXPECT_FALSE(boundary_of("multipart/form-data"));
  EXPECT_FALSE(boundary_of("multipart/form-data; boundary=\"open"));
}

TEST(Multipart, ReadsPartsWithTheirNamesFilesAndBinaryData) {
  const std::string binary("a\0\r\nb", 5);
  auto parts = parse_parts(form({{"file", binary}, {"note", ""}}), "XyZ");
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 2U);
  EXPECT_EQ((*parts)[0], (Part{"file", "blob", "application/octet-stream", binary}));
  EXPECT_EQ((*parts)[1], (Part{"note", std::nullopt, std::nullopt, ""}));
}

TEST(Multipart, RefusesMalformedBodies) {
  for (const std::string& body : {
           std::string("no boundary at all"),
           std::string("--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"),
           std::string("--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--"),
           std::string("--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--"),
           std::string("--XyZ\r\nbroken header\r\n\r\nx\r\n--XyZ--"),
           std::string("--XyZjunk"),
       }) {
    EXPECT_FALSE(parse_parts(body, "XyZ")) << body;
  }
}

TEST(UploadForm, ReadsTheChunkForm) {
  auto upload = read_upload_form(kType, form(upload_fields()));
  ASSERT_TRUE(upload) << upload.error().text;
  EXPECT_EQ(upload->file, std::vector<std::string>{"abc"});
  EXPECT_EQ(upload->file_name, "build.zip");
  EXPECT_EQ(upload->chunk_size, 3);
}

TEST(UploadForm, RefusesEveryBrokenLimitAndFieldWith400) {
  auto with = [](std::vector<std::pair<std::string, std::string>> fields, std::pair<std::string, std::string> extra) {
    fields.push_back(std::move(extra));
    return fields;
  };
  auto without = [](std::vector<std::pair<std::string, std::string>> fields, std::string_view name) {
    std::erase_if(fields, [&](const auto& f) { return f.first == name; });
    return fields;
  };
  const FormLimits small{8, 20, 16};
  struct Case {
    const char* name;
    std::optional<std::string_view> type;
    std::string body;
    FormLimits limits;
  };
  const std::vector<Case> cases{
      {"no content type", std::nullopt, form(upload_fields()), {}},
      {"not a form", "application/json", form(upload_fields()), {}},
      {"malformed", kType, "--XyZ\r\n", {}},
      {"file part over its limit", kType, form(upload_fields("123456789")), small},
      {"form over its memory limit", kType, form(upload_fields("12345678")), small},
      {"form over its total limit", kType, form(upload_fields("1234")), FormLimits{8, 10, 100}},
      {"repeated file_name", kType, form(with(upload_fields(), {"file_name", "other.zip"})), {}},
      {"missing field", kType, form(without(upload_fields(), "chunks")), {}},
      {"number that does not parse", kType, form(with(without(upload_fields(), "size"), {"size", "3x"})), {}},
  };
  for (const Case& c : cases) {
    auto upload = read_upload_form(c.type, c.body, c.limits);
    ASSERT_FALSE(upload) << c.name;
    EXPECT_EQ(upload.error().status, 400U) << c.name;
    EXPECT_TRUE(upload.error().text.starts_with("Multipart error: ")) << c.name;
  }
}

}  // namespace
