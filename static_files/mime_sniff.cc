#include "static_files/mime_sniff.h"

#include <cstdint>

#include "base/text.h"

namespace static_files {
namespace {

bool is_binary(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// A byte pattern with a mask: byte i of the data, masked, must equal byte i of the pattern.
struct masked_pattern {
  std::string_view pattern;
  std::string_view mask;  // as long as the pattern
  std::string_view type;
};

// A pattern matched byte for byte: its mask keeps every bit.
constexpr std::string_view every_byte =
    "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
constexpr masked_pattern exact(std::string_view pattern, std::string_view type) {
  return {pattern, every_byte.substr(0, pattern.size()), type};
}

bool matches(std::string_view data, const masked_pattern& p) {
  if (data.size() < p.pattern.size()) {
    return false;
  }
  for (size_t i = 0; i < p.pattern.size(); ++i) {
    if ((data[i] & p.mask[i]) != p.pattern[i]) {
      return false;
    }
  }
  return true;
}

using namespace std::string_view_literals;

// Tags that mark a document as HTML when, after leading whitespace, it begins with one of them
// (in any case) followed by a space or ">".
constexpr std::string_view html_tags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

bool html_start(std::string_view data) {
  for (const std::string_view tag : html_tags) {
    if (data.size() <= tag.size()) {
      continue;
    }
    const char end = data[tag.size()];
    if (base::starts_with_ignoring_ascii_case(data, tag) && (end == ' ' || end == '>')) {
      return true;
    }
  }
  return false;
}

// Signatures that need no more than a fixed pattern, in the standard's order: PostScript and the
// byte-order marks, then images, audio and video, fonts, archives.
constexpr masked_pattern fixed_patterns[] = {
    exact("%!PS-Adobe-"sv, "application/postscript"),
    exact("\xfe\xff"sv, "text/plain; charset=utf-16be"),
    exact("\xff\xfe"sv, "text/plain; charset=utf-16le"),
    exact("\xef\xbb\xbf"sv, "text/plain; charset=utf-8"),
    // images
    exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    exact("BM"sv, "image/bmp"),
    exact("GIF87a"sv, "image/gif"),
    exact("GIF89a"sv, "image/gif"),
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv,
     "image/webp"},
    exact("\x89PNG\r\n\x1a\n"sv, "image/png"),
    exact("\xff\xd8\xff"sv, "image/jpeg"),
    // audio and video
    {"FORM\x00\x00\x00\x00\x41IFF"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv,
     "audio/aiff"},
    exact("ID3"sv, "audio/mpeg"),
    exact("OggS\x00"sv, "application/ogg"),
    exact("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    {"RIFF\x00\x00\x00\x00\x41VI "sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv,
     "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv,
     "audio/wave"},
    // fonts
    exact("\x00\x01\x00\x00"sv, "font/ttf"),
    exact("OTTO"sv, "font/otf"),
    exact("ttcf"sv, "font/collection"),
    exact("wOFF"sv, "font/woff"),
    exact("wOF2"sv, "font/woff2"),
    // archives
    exact("\x1f\x8b\x08"sv, "application/x-gzip"),
    exact("PK\x03\x04"sv, "application/zip"),
    exact("Rar!\x1a\x07\x00"sv, "application/x-rar-compressed"),
    exact("Rar!\x1a\x07\x01\x00"sv, "application/x-rar-compressed"),
    exact("\x00\x61sm"sv, "application/wasm"),
};

constexpr bool every_mask_fits() {
  for (const masked_pattern& p : fixed_patterns) {
    if (p.mask.size() != p.pattern.size()) {
      return false;
    }
  }
  return true;
}
static_assert(every_mask_fits(), "a mask is shorter or longer than its pattern");

std::uint32_t big_endian_32(std::string_view s, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand, major or compatible.
bool mp4_signature(std::string_view data) {
  if (data.size() < 12) {
    return false;
  }
  const std::uint32_t box_size = big_endian_32(data, 0);
  if (data.size() < box_size || box_size % 4 != 0 || data.substr(4, 4) != "ftyp") {
    return false;
  }
  if (data.substr(8, 3) == "mp4") {
    return true;
  }
  for (size_t at = 16; at + 3 <= box_size; at += 4) {
    if (data.substr(at, 3) == "mp4") {
      return true;
    }
  }
  return false;
}

// An EBML document whose DocType element (0x4282) says "webm".
bool webm_signature(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1a\x45\xdf\xa3"sv) {
    return false;
  }
  size_t at = 4;
  while (at + 1 < data.size() && at < 38) {
    if (data[at] == '\x42' && data[at + 1] == '\x82') {
      at += 2;
      if (at >= data.size()) {
        return false;
      }
      // The element's size is a variable-length integer: its length is one more than the number
      // of leading zero bits of its first byte.
      const auto first = static_cast<unsigned char>(data[at]);
      size_t length = 1;
      for (unsigned char mask = 0x80; length < 8 && (first & mask) == 0; mask >>= 1) {
        ++length;
      }
      at += length;
      return at + 4 <= data.size() && data.substr(at, 4) == "webm";
    }
    ++at;
  }
  return false;
}

}  // namespace

std::string_view sniff_content_type(std::string_view data) {
  if (data.size() > sniff_length) {
    data = data.substr(0, sniff_length);
  }
  std::string_view text = data;
  while (!text.empty() && base::is_html_space(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  if (html_start(text)) {
    return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml")) {
    return "text/xml; charset=utf-8";
  }
  if (data.starts_with("%PDF-")) {
    return "application/pdf";
  }
  for (const masked_pattern& p : fixed_patterns) {
    if (matches(data, p)) {
      return p.type;
    }
  }
  if (mp4_signature(data)) {
    return "video/mp4";
  }
  if (webm_signature(data)) {
    return "video/webm";
  }
  // Embedded OpenType: the magic "LP" at offset 34, after the size fields.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") {
    return "application/vnd.ms-fontobject";
  }
  for (const char c : data) {
    if (is_binary(static_cast<unsigned char>(c))) {
      return "application/octet-stream";
    }
  }
  return "text/plain; charset=utf-8";
}

}  // namespace static_files
