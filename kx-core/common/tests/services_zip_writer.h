/*
 * Builds the bytes of a ZIP archive in memory for tests. compress packs one entry's content with
 * the requested method. ZipWriter::build then writes, for each entry, a local header followed by
 * the name and the packed bytes. In a separate buffer it keeps a matching central directory record
 * that points back to that header's offset. After the last entry it appends the directory and an
 * end record with the entry count, the directory's size and offset, and the comment. u16 and u32
 * write little-endian fields, and no state outlives a call to build.
 */
#pragma once

// Lays out ZIP archives byte by byte for tests, so entries can use any compression method
// (Zstandard included), any Unix mode and any name, and the archive any comment.

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services_test {

// The enumerator values are the ZIP method ids, written as they are into the method field of both
// headers.
enum class Method : std::uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Zstd = 93 };

struct ZipEntry {
  std::string name;
  std::string content;
  Method method = Method::Stored;
  // This is an octal Unix mode: a regular file, read/write for the owner and read-only for others.
  // build writes it into the high 16 bits of the central directory's external attributes.
  std::uint32_t unix_mode = 0100644;
  // Overrides of what the records claim, to build broken archives.
  std::optional<std::uint32_t> claimed_crc = std::nullopt;
  // Only the uncompressed-size field is overridden; the compressed size always comes from the
  // packed bytes.
  std::optional<std::uint32_t> claimed_size = std::nullopt;
};

// Stored and Lzma both return the input as it is; every other method runs a single one-shot
// library call.
inline std::string compress(const std::string& data, Method method) {
  switch (method) {
    case Method::Stored:
    case Method::Lzma: return data;
    case Method::Deflate: {
      z_stream s{};
      // Window bits of -15 give raw deflate with no zlib header or trailer, which is the form ZIP
      // method 8 holds. The level is 6.
      deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      // The buffer is sized to deflateBound plus 16 bytes, so one deflate call with Z_FINISH has
      // room to emit the whole stream.
      std::string out(deflateBound(&s, data.size()) + 16, '\0');
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      s.avail_in = static_cast<uInt>(data.size());
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      deflate(&s, Z_FINISH);
      // total_out is the count actually written, so the buffer is trimmed to the real stream
      // length.
      out.resize(s.total_out);
      deflateEnd(&s);
      return out;
    }
    case Method::Bzip2: {
      // The capacity is the input size plus 1% plus 600 bytes; for example, 10000 input bytes give
      // 10000 + 100 + 600 = 10700.
      std::string out(data.size() + data.size() / 100 + 600, '\0');
      unsigned int size = static_cast<unsigned int>(out.size());
      // size goes in as the buffer capacity and comes back as the compressed length. The arguments
      // are block size 9, no verbosity and the default work factor.
      BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned int>(data.size()), 9, 0, 0);
      out.resize(size);
      return out;
    }
    case Method::Zstd: {
      std::string out(ZSTD_compressBound(data.size()), '\0');
      // ZSTD_compressBound gives the worst-case size, and the buffer is cut down to the length
      // ZSTD_compress returns, at level 3.
      out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
      return out;
    }
  }
  // This is reached only for a value outside the named enumerators; the content is kept unpacked.
  return data;
}

class ZipWriter {
 public:
  // The entries are laid out in vector order. No data descriptors are written, because flag bit 3
  // stays clear and the sizes and CRC already sit in each header.
  std::string build(const std::vector<ZipEntry>& entries, const std::optional<std::string>& comment) {
    std::string out, central;
    for (const auto& e : entries) {
      const auto packed = compress(e.content, e.method);
      // The CRC covers the uncompressed content, starting from zlib's initial value 0, unless the
      // entry claims its own.
      const auto crc = e.claimed_crc.value_or(static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size()))));
      const auto size = e.claimed_size.value_or(static_cast<std::uint32_t>(e.content.size()));
      // The offset is taken before the header is written, so the central record can point at the
      // header's first byte.
      const auto offset = static_cast<std::uint32_t>(out.size());
      // The fields are: signature (bytes 50 4B 03 04), version needed 20, flags 0, method, time 0,
      // and a fixed date field of 0x21. The fixed date keeps the output the same on every run.
      u32(out, 0x04034b50); u16(out, 20); u16(out, 0); u16(out, static_cast<std::uint16_t>(e.method));
      u16(out, 0); u16(out, 0x21); u32(out, crc); u32(out, static_cast<std::uint32_t>(packed.size()));
      u32(out, size); u16(out, static_cast<std::uint16_t>(e.name.size())); u16(out, 0);
      out += e.name;
      out += packed;
      // "Version made by" is (3 << 8) | 20 = 0x0314. The high byte 3 marks a Unix host, which is
      // what tells readers to take the mode from the external attributes.
      u32(central, 0x02014b50); u16(central, (3 << 8) | 20); u16(central, 20); u16(central, 0);
      u16(central, static_cast<std::uint16_t>(e.method)); u16(central, 0); u16(central, 0x21);
      u32(central, crc); u32(central, static_cast<std::uint32_t>(packed.size())); u32(central, size);
      u16(central, static_cast<std::uint16_t>(e.name.size())); u16(central, 0); u16(central, 0);
      // These fields are comment length 0, disk 0 and internal attributes 0, followed by mode <<
      // 16. For example, 0100644 (0x81A4) becomes 0x81A40000.
      u16(central, 0); u16(central, 0); u32(central, e.unix_mode << 16); u32(central, offset);
      central += e.name;
    }
    // The central directory begins right after the last entry's packed data.
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50); u16(out, 0); u16(out, 0);
    // The entry count is written twice, as the count on this disk and the total, each cast to the
    // format's 16-bit width.
    u16(out, static_cast<std::uint16_t>(entries.size())); u16(out, static_cast<std::uint16_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size())); u32(out, cd_offset);
    // An absent comment and an empty one both write length 0 with no text after it.
    const std::string text = comment.value_or("");
    u16(out, static_cast<std::uint16_t>(text.size()));
    out += text;
    return out;
  }

 private:
  // The low byte goes first; for example, 0x0314 becomes 0x14 then 0x03.
  static void u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
  }
  // The low half is written first through u16, so 0x04034b50 becomes 50 4B 03 04.
  static void u32(std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xffff));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  }
};

}  // namespace services_test
