// multipart/form-data bodies: parts read as they arrive, and the chunked-upload form with its limits.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx-core/kx-app-lib/web/request/multipart.h"

namespace multipart_test {
namespace {

using namespace kx_app_lib::web::request::multipart;

// The Content-Type that matches form()'s XyZ boundary.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// Builds a form body with one part per field, CRLF line ends and a closing "--XyZ--". Only a field
// named "file" gets a filename and octet-stream type, as the upload form's file part does.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (name == "file") body += "; filename=\"blob\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + value + "\r\n";
  }
  return body + "--XyZ--\r\n";
}

// A source that gives `body` in pieces of `size` bytes and counts what it gave.
struct Pieces {
  std::string body;
  std::size_t size;
  std::optional<std::string> fail_at_end = {};  // the connection breaks instead of the body ending
  // How many bytes the source has handed out. Tests compare it with the body size to see how far a
  // reader pulled.
  std::size_t given = 0;

  // The lambda captures this, so the Pieces object must stay alive for as long as the source is
  // called.
  BodySource source() {
    return [this]() -> std::expected<std::optional<std::string>, std::string> {
      // Once the whole body is given, each further call returns the end (nullopt), or the
      // configured error.
      if (given == body.size()) {
        if (fail_at_end) return std::unexpected(*fail_at_end);
        return std::nullopt;
      }
      // The last piece may be shorter. For a 10-byte body in pieces of 4, the pieces are 4, 4 and
      // 2 bytes.
      const std::size_t n = std::min(size, body.size() - given);
      given += n;
      return body.substr(given - n, n);
    };
  }
};

// A complete single-chunk upload form. Its start, end, size and chunk_size fields all match the
// default 3-byte file; callers swap the file to test limits.
std::vector<std::pair<std::string, std::string>> upload_fields(std::string file = "abc") {
  return {{"file", std::move(file)}, {"file_name", "build.zip"}, {"start", "0"}, {"end", "3"},
          {"size", "3"},            {"chunk", "1"},              {"chunks", "1"}, {"chunk_size", "3"}};
}

TEST(Multipart, FindsTheBoundary) {
  EXPECT_EQ(boundary_of("multipart/form-data; boundary=abc"), "abc");
  // The media type is matched without regard to case, other parameters are skipped, and a quoted
  // boundary may hold a space and a semicolon.
  EXPECT_EQ(boundary_of("Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\""), "a b;c");
  EXPECT_FALSE(boundary_of("application/json"));
  EXPECT_FALSE(boundary_of("multipart/form-data"));
  // An opening quote with no closing quote yields no boundary.
  EXPECT_FALSE(boundary_of("multipart/form-data; boundary=\"open"));
}

TEST(Multipart, ReadsPartsWithTheirNamesFilesAndBinaryData) {
  // The length argument keeps the embedded NUL, which a C-string constructor would stop at.
  const std::string binary("a\0\r\nb", 5);
  auto parts = parse_parts(form({{"file", binary}, {"note", ""}}), "XyZ");
  ASSERT_TRUE(parts) << parts.error();
  ASSERT_EQ(parts->size(), 2U);
  EXPECT_EQ((*parts)[0], (Part{"file", "blob", "application/octet-stream", binary}));
  // A part without a filename has neither filename nor content type, and an empty value is kept as
  // "".
  EXPECT_EQ((*parts)[1], (Part{"note", std::nullopt, std::nullopt, ""}));
}

TEST(Multipart, RefusesMalformedBodies) {
  // The bodies are, in order: no delimiter, no closing delimiter, no Content-Disposition, a
  // disposition other than form-data, a header line without a colon, and junk after the delimiter.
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

TEST(PartReader, GivesTheSamePartsWhereverTheBodyIsSplit) {
  // Data that looks like a boundary's start, CRLFs at the edges, an empty part, a padded boundary.
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.py\"\r\n"
                           "Content-Type: text/x-python\r\n\r\n\r\nx\r\n--Xy\r\n-\r\n\r\n"
                           "--XyZ  \r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n"
                           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n--XyZ-\r\n--XyZ--\r\nepilogue";
  // The first value keeps its leading CRLF and the "--Xy" line, which is not a full delimiter. The
  // CRLF before each delimiter belongs to the delimiter.
  const std::vector<Part> expected{{"a", "a.py", "text/x-python", "\r\nx\r\n--Xy\r\n-\r\n"},
                                   {"empty", std::nullopt, std::nullopt, ""},
                                   {"b", std::nullopt, std::nullopt, "--XyZ-"}};
  // Every piece size from 1 to the whole body is tried, so each delimiter and header is split at
  // every possible point.
  for (std::size_t size = 1; size <= body.size(); ++size) {
    Pieces pieces{body, size};
    // The third argument is the limit that read_parts enforces. With 1000, this body stays under
    // it.
    auto parts = read_parts("XyZ", pieces.source(), 1000);
    ASSERT_TRUE(parts) << "pieces of " << size << ": " << parts.error().text;
    EXPECT_EQ(*parts, expected) << "pieces of " << size;
    EXPECT_EQ(pieces.given, body.size()) << "the epilogue is read too";
  }
}

TEST(PartReader, HandsOutDataAsItArrivesAndSkipsWhatIsNotRead) {
  const std::string data(100'000, 'd');
  Pieces pieces{"--B\r\nContent-Disposition: form-data; name=\"big\"\r\n\r\n" + data +
                    "\r\n--B\r\nContent-Disposition: form-data; name=\"small\"\r\n\r\ns\r\n--B--",
                4096};
  PartReader reader("B", pieces.source());
  auto first = reader.next_part();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->name, "big");
  auto piece = reader.next_data();
  ASSERT_TRUE(piece && *piece);
  EXPECT_LE((*piece)->size(), 4096U);
  // Fewer than three pieces were pulled, so the first data was handed out while most of the
  // 100,000-byte part was still unread.
  EXPECT_LT(pieces.given, 3 * 4096U) << "the part is not read whole before its first piece";
  auto second = reader.next_part();  // the rest of "big" is skipped
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->name, "small");
  // After the last part, next_part succeeds with an empty optional. That marks the end of the
  // form, distinct from an error.
  auto end = reader.next_part();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(PartReader, RefusesTruncatedAndMalformedBodies) {
  const std::string whole = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxy\r\n--B--";
  // Every cut before the closing "--" is a truncated body, in pieces of any size.
  for (std::size_t cut = 0; cut + 1 < whole.size(); ++cut) {
    // 1000 is larger than the body, so that run gets everything in one piece.
    for (const std::size_t size : {1U, 3U, 1000U}) {
      Pieces pieces{whole.substr(0, cut), size};
      auto parts = read_parts("B", pieces.source(), 1000);
      ASSERT_FALSE(parts) << cut;
      EXPECT_EQ(parts.error().kind, Failure::Kind::Truncated) << cut << ": " << parts.error().text;
    }
  }
  struct Case {
    std::string body;
    Failure failure;
  };
  // The 20,000-byte header line trips the header-length check before any part data. The last case
  // ends inside a part's data without any closing delimiter.
  const std::vector<Case> cases{
      {"preamble\r\n--B--", {Failure::Kind::Malformed, "missing the first boundary"}},
      {"--Bjunk", {Failure::Kind::Malformed, "malformed boundary line"}},
      {"--B\r\n\r\nx\r\n--B--", {Failure::Kind::Malformed, "a part has no Content-Disposition"}},
      {"--B\r\nContent-Disposition: form-data\r\n\r\nx\r\n--B--", {Failure::Kind::Malformed, "a part has no name"}},
      {"--B\r\nX-Long: " + std::string(20'000, 'h') + "\r\n\r\n", {Failure::Kind::Malformed, "part headers are too long"}},
      {"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(30, 'x'),
       {Failure::Kind::Truncated, "the body ends inside a part"}},
  };
  for (const Case& c : cases) {
    Pieces pieces{c.body, 7};
    // The high limit ensures that only the malformation itself can cause each refusal.
    auto parts = read_parts("B", pieces.source(), 1'000'000);
    ASSERT_FALSE(parts) << c.body.substr(0, 40);
    EXPECT_EQ(parts.error(), c.failure) << c.body.substr(0, 40);
  }
  // The source fails after handing out the whole body. Its text is passed through unchanged with
  // kind Source.
  Pieces broken{"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxy", 4, "connection reset"};
  auto parts = read_parts("B", broken.source(), 1000);
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error(), (Failure{Failure::Kind::Source, "connection reset"}));
  // The temporary Pieces lives until the end of the full expression, which covers the whole
  // read_parts call. A limit of 1 is too small for this form.
  auto over = read_parts("B", Pieces{whole, 1}.source(), 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Failure::Kind::OverLimit);
}

TEST(UploadForm, ReadsTheChunkForm) {
  auto upload = read_upload_form(kType, form(upload_fields()));
  ASSERT_TRUE(upload) << upload.error().text;
  // file is a list because the form may carry several file parts.
  EXPECT_EQ(upload->file, std::vector<std::string>{"abc"});
  EXPECT_EQ(upload->file_name, "build.zip");
  EXPECT_EQ(upload->chunk_size, 3);
}

TEST(UploadForm, RefusesEveryBrokenLimitAndFieldWith400) {
  // Both helpers take the field list by value and return an edited copy.
  auto with = [](std::vector<std::pair<std::string, std::string>> fields, std::pair<std::string, std::string> extra) {
    fields.push_back(std::move(extra));
    return fields;
  };
  auto without = [](std::vector<std::pair<std::string, std::string>> fields, std::string_view name) {
    std::erase_if(fields, [&](const auto& f) { return f.first == name; });
    return fields;
  };
  struct Case {
    const char* name;
    std::optional<std::string_view> type;
    std::string body;
    // Judging by the cases below, the three limits are per file part, total form, and memory.
    FormLimits limits;
    std::string text;
  };
  const std::string body = form(upload_fields());
  // Every case is refused with status 400 and text starting with "Multipart error: ".
  const std::vector<Case> cases{
      {"no content type", std::nullopt, body, {}, "no Content-Type"},
      {"not a form", "application/json", body, {}, "not a multipart/form-data body"},
      {"truncated", kType, body.substr(0, body.size() - 9), {}, "the body ends inside a part"},
      {"malformed", kType, "--XyZ\r\nContent-Disposition: form-data\r\n\r\n", {}, "a part has no name"},
      {"file part over its limit", kType, form(upload_fields("123456789")), {8, 1000, 1000}, "a file part is over its limit"},
      {"file parts may reach their limit, but the memory limit holds",
       kType, form(with(upload_fields("12345678"), {"file", "12345678"})), {8, 1000, 20},
       "the form is over its memory limit"},
      {"form over its total limit", kType, body, FormLimits{8, 100, 1000}, "the form is over its total limit"},
      {"repeated file_name", kType, form(with(upload_fields(), {"file_name", "other.zip"})), {}, "field `file_name` is repeated"},
      {"missing field", kType, form(without(upload_fields(), "chunk_size")), {}, "missing field `chunk_size`"},
      {"number that does not parse", kType, form(with(without(upload_fields(), "chunk"), {"chunk", "1x"})), {},
       "invalid number in field `chunk`"},
  };
  for (const Case& c : cases) {
    Pieces pieces{c.body, 5};
    // An empty type stands for a request without a Content-Type header.
    auto upload = read_upload_form(c.type, pieces.source(), c.limits);
    ASSERT_FALSE(upload) << c.name;
    EXPECT_EQ(upload.error(), (kx_app_lib::web::request::json_body::Refusal{400, "Multipart error: " + c.text})) << c.name;
  }
}

TEST(UploadForm, StopsReadingAtTheFirstBrokenLimit) {
  // A 10,000,000-byte file delivered in 64 KiB pieces.
  Pieces pieces{form(upload_fields(std::string(10'000'000, 'x'))), 65536};
  auto upload = read_upload_form(kType, pieces.source());
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().text, "Multipart error: the form is over its memory limit");
  // Reading stopped within two pieces of the bound, far short of the 10 MB body.
  EXPECT_LT(pieces.given, 2'097'152U + 2 * 65536U);
}

TEST(UploadForm, TakesEveryFilePartAndTheFirstOfAnyOtherRepeatedField) {
  auto fields = upload_fields("ab");
  fields.emplace_back("file", "cd");
  fields.emplace_back("chunk", "7");
  Pieces pieces{form(fields), 3};
  auto upload = read_upload_form(kType, pieces.source());
  ASSERT_TRUE(upload) << upload.error().text;
  EXPECT_EQ(upload->file, (std::vector<std::string>{"ab", "cd"}));
  // A repeated chunk keeps its first value, and both file parts are kept in order. A repeated
  // file_name, by contrast, is refused in the test above.
  EXPECT_EQ(upload->chunk, 1);
}

}  // namespace
}  // namespace multipart_test
