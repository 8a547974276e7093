/*
 * Feeds short byte strings to the sniffer and compares the whole returned type, charset included.
 * One test walks a table of samples and near misses; the other two build a std::string and change
 * single bytes, because there the position of a byte decides the answer. The tests share no state,
 * so they can run in any order.
 */
#include "static_files/mime_sniff.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;

// The near misses matter as much as the matches: "<abbr>" starts like "<a" but the name goes on,
// "<html" has no byte after the name to end it, and a space before "%PDF-" is not skipped as it is
// before a tag. All three fall back to text.
TEST(MimeSniff, RecognisesEachSignature) {
  struct test_case {
    const char* name;
    // A plain literal converts only up to its first NUL, so samples containing one need the sv
    // suffix: "text\x00more"sv is 9 bytes, but without sv it would be "text" and pass as plain
    // text.
    std::string_view data;
    std::string_view want;
  };
  // A hex escape takes in every hex digit that follows, so a letter from a to f right after one is
  // itself escaped: "\x18\x66typ" is 0x18 then "ftyp".
  const test_case cases[] = {
      {"doctype", "<!DOCTYPE html>\n<title>x</title>", "text/html; charset=utf-8"},
      {"tag after whitespace, any case", " \t\r\n<hTmL><body>", "text/html; charset=utf-8"},
      {"paragraph", "<p>hello</p>", "text/html; charset=utf-8"},
      {"tag then space", "<a href=x>", "text/html; charset=utf-8"},
      {"comment", "<!-- c -->", "text/html; charset=utf-8"},
      {"tag prefix of a longer name", "<abbr>x</abbr>", "text/plain; charset=utf-8"},
      {"tag at the very end", "<html", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?><r/>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
      {"pdf after whitespace is not pdf", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xfe\xff\x00h\x00i"sv, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xff\xfeh\x00i\x00"sv, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xef\xbb\xbfhello", "text/plain; charset=utf-8"},
      {"icon", "\x00\x00\x01\x00\x01\x00"sv, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"sv, "image/x-icon"},
      {"bmp", "BM\x36\x00\x00\x00"sv, "image/bmp"},
      {"gif87a", "GIF87a\x01\x00\x01\x00"sv, "image/gif"},
      {"gif89a", "GIF89a\x01\x00\x01\x00"sv, "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"png", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"sv, "image/png"},
      {"jpeg", "\xff\xd8\xff\xe0\x00\x10JFIF"sv, "image/jpeg"},
      {"aiff", "FORM\x00\x00\x00\x10\x41IFFCOMM"sv, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00\x00"sv, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"sv, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"sv, "audio/midi"},
      {"avi", "RIFF\x10\x00\x00\x00\x41VI LIST"sv, "video/avi"},
      {"wave", "RIFF\x10\x00\x00\x00WAVEfmt "sv, "audio/wave"},
      {"mp4 major brand", "\x00\x00\x00\x18\x66typmp42\x00\x00\x00\x00isomavc1"sv, "video/mp4"},
      {"mp4 compatible brand", "\x00\x00\x00\x18\x66typisom\x00\x00\x00\x00isommp41"sv,
       "video/mp4"},
      {"webm", "\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"sv, "video/webm"},
      {"ebml but matroska", "\x1a\x45\xdf\xa3\x9f\x42\x82\x88matroska"sv,
       "application/octet-stream"},
      {"truetype", "\x00\x01\x00\x00\x00\x0e"sv, "font/ttf"},
      {"opentype", "OTTO\x00\x0a", "font/otf"},
      {"font collection", "ttcf\x00\x01", "font/collection"},
      {"woff", "wOFF\x00\x01", "font/woff"},
      {"woff2", "wOF2\x00\x01", "font/woff2"},
      {"gzip", "\x1f\x8b\x08\x00\x00\x00"sv, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"sv, "application/zip"},
      {"rar 4", "Rar!\x1a\x07\x00\xcf"sv, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1a\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"wasm", "\x00\x61sm\x01\x00\x00\x00"sv, "application/wasm"},
      {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
      {"text with escape and form feed", "a\x1b[0m\x0c", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xc3\xbc\xc3\x9f dich\n", "text/plain; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary", "\x01\x02\x03\x04"sv, "application/octet-stream"},
      {"one nul byte in text", "text\x00more"sv, "application/octet-stream"},
  };
  for (const test_case& c : cases) {
    // Names the row in a failure message; EXPECT_EQ does not stop the loop, so one run reports
    // each failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_files::sniff_content_type(c.data), c.want);
  }
}

TEST(MimeSniff, LooksOnlyAtTheFirst512Bytes) {
  std::string data(static_files::sniff_length, 'a');
  // The NUL lands at index 512, one past the window.
  data.push_back('\x00');
  EXPECT_EQ(static_files::sniff_content_type(data), "text/plain; charset=utf-8");
  // Index 511 is the last byte examined, so this NUL counts.
  data[static_files::sniff_length - 1] = '\x00';
  EXPECT_EQ(static_files::sniff_content_type(data), "application/octet-stream");
}

TEST(MimeSniff, EmbeddedOpenTypeHasItsMagicAtOffset34) {
  // Filled with 0x01, a binary byte, so that without the magic the answer is
  // application/octet-stream, not text; 40 bytes leave room for indexes 34 and 35.
  std::string data(40, '\x01');
  data[34] = 'L';
  data[35] = 'P';
  EXPECT_EQ(static_files::sniff_content_type(data), "application/vnd.ms-fontobject");
  // One wrong byte of the pair is enough to lose the match.
  data[35] = 'Q';
  EXPECT_EQ(static_files::sniff_content_type(data), "application/octet-stream");
}

}  // namespace
