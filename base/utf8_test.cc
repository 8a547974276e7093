#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/text.h"

namespace {

// `bytes` in a heap block of exactly its size, so that AddressSanitizer reports a read past
// its end.
std::unique_ptr<unsigned char[]> exact_copy(std::string_view bytes) {
  auto copy = std::make_unique<unsigned char[]>(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    copy[i] = static_cast<unsigned char>(bytes[i]);
  }
  return copy;
}

base::utf8_sequence decode_exact(std::string_view bytes) {
  const auto copy = exact_copy(bytes);
  return base::decode_utf8(copy.get(), copy.get() + bytes.size());
}

TEST(DecodeUtf8, DecidesEachSequenceByItsRule) {
  struct test_case {
    const char* name;
    std::string_view in;
    char32_t code_point;  // 0 when the sequence is refused
    std::size_t length;   // 0: refused
  };
  using namespace std::string_view_literals;
  const test_case cases[] = {
      // valid sequences of each length, at the ends of each length's range
      {"nul", "\x00"sv, 0x00, 1},
      {"last ascii", "\x7F", 0x7F, 1},
      {"first of two bytes", "\xC2\x80", 0x80, 2},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"last of two bytes", "\xDF\xBF", 0x7FF, 2},
      {"first of three bytes", "\xE0\xA0\x80", 0x800, 3},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"last of three bytes", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"first of four bytes", "\xF0\x90\x80\x80", 0x10000, 4},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"four bytes after F0", "\xF1\x80\x80\x80", 0x40000, 4},
      {"last scalar value", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"bytes after a sequence do not count", "\xC3\xA9\x80\x80", 0xE9, 2},
      {"ascii before a stray byte", "a\x80", 'a', 1},
      // overlong forms
      {"C0 overlong", "\xC0\x80", 0, 0},
      {"C1 overlong", "\xC1\xBF", 0, 0},
      {"three-byte overlong", "\xE0\x80\x80", 0, 0},
      {"last three-byte overlong", "\xE0\x9F\xBF", 0, 0},
      {"four-byte overlong", "\xF0\x80\x80\x80", 0, 0},
      {"last four-byte overlong", "\xF0\x8F\xBF\xBF", 0, 0},
      // surrogates
      {"first surrogate", "\xED\xA0\x80", 0, 0},
      {"last surrogate", "\xED\xBF\xBF", 0, 0},
      // above U+10FFFF
      {"just above 10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
      {"F7 lead", "\xF7\xBF\xBF\xBF", 0, 0},
      {"F8 lead", "\xF8\x88\x80\x80\x80", 0, 0},
      {"FF", "\xFF", 0, 0},
      // stray continuation bytes
      {"first continuation byte", "\x80", 0, 0},
      {"last continuation byte", "\xBF\x80", 0, 0},
      // cut sequences: at the end of the text, or followed by a byte that does not continue
      {"two bytes cut", "\xC3", 0, 0},
      {"three bytes cut after one", "\xE2", 0, 0},
      {"three bytes cut after two", "\xE2\x82", 0, 0},
      {"four bytes cut after three", "\xF0\x9F\x98", 0, 0},
      {"two bytes then ascii", "\xC3\x41", 0, 0},
      {"three bytes then ascii", "\xE2\x82\x41", 0, 0},
      {"four bytes then a lead byte", "\xF0\x9F\x98\xC3\xA9", 0, 0},
      {"second byte not a continuation", "\xE2\xC0\x80", 0, 0},
      {"overlong and cut", "\xE0\x80", 0, 0},
      {"surrogate and cut", "\xED\xA0", 0, 0},
      {"above 10FFFF and cut", "\xF4\x90", 0, 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::utf8_sequence got = decode_exact(c.in);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(static_cast<std::uint32_t>(got.code_point), static_cast<std::uint32_t>(c.code_point));
    const base::utf8_sequence from_view = base::decode_utf8(c.in);
    EXPECT_EQ(from_view.length, c.length);
    EXPECT_EQ(from_view.code_point, got.code_point);
  }
}

TEST(DecodeUtf8, ReadsBackEveryScalarValueTheEncoderWrites) {
  std::string bytes;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) {
      cp = 0xE000;  // the surrogates are no scalar values
    }
    bytes.clear();
    base::append_utf8(bytes, cp);
    const base::utf8_sequence got = base::decode_utf8(bytes);
    if (got.length != bytes.size() || got.code_point != cp) {
      ADD_FAILURE() << "U+" << std::hex << cp << " decoded as length " << got.length
                    << ", code point " << static_cast<std::uint32_t>(got.code_point);
      return;
    }
  }
}

// Every accepted sequence is the encoder's form of a scalar value, so no overlong form,
// surrogate or value above U+10FFFF gets through, and nothing is read past the text. All texts
// of up to three bytes are tried, and four-byte texts built from the bytes at the edges of the
// ranges the rule distinguishes.
TEST(DecodeUtf8, AcceptsOnlyTheEncodersFormOfAScalarValue) {
  std::string encoded;
  // Whether the decision on the `size` bytes at `text`, a heap block of exactly that size, is
  // right.
  const auto right = [&](const unsigned char* text, std::size_t size) {
    const base::utf8_sequence got = base::decode_utf8(text, text + size);
    if (got.length == 0) {
      return got.code_point == 0;
    }
    if (got.length > size || got.code_point > 0x10FFFF ||
        (got.code_point >= 0xD800 && got.code_point <= 0xDFFF)) {
      return false;
    }
    encoded.clear();
    base::append_utf8(encoded, static_cast<std::uint32_t>(got.code_point));
    return encoded == std::string_view(reinterpret_cast<const char*>(text), got.length);
  };
  const auto hex = [](const unsigned char* text, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
      base::append_hex(out, text[i], 2);
      out.push_back(' ');
    }
    return out;
  };
  for (std::size_t size = 1; size <= 3; ++size) {
    const auto text = std::make_unique<unsigned char[]>(size);
    for (std::uint32_t v = 0; v < (1u << (8 * size)); ++v) {
      for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<unsigned char>(v >> (8 * i));
      }
      if (!right(text.get(), size)) {
        ADD_FAILURE() << "wrongly decided: " << hex(text.get(), size);
        return;
      }
    }
  }
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  const auto text = std::make_unique<unsigned char[]>(4);
  for (const unsigned char b0 : edges) {
    for (const unsigned char b1 : edges) {
      for (const unsigned char b2 : edges) {
        for (const unsigned char b3 : edges) {
          text[0] = b0;
          text[1] = b1;
          text[2] = b2;
          text[3] = b3;
          if (!right(text.get(), 4)) {
            ADD_FAILURE() << "wrongly decided: " << hex(text.get(), 4);
            return;
          }
        }
      }
    }
  }
}

TEST(ReplacementCharacter, IsTheUtf8FormOfFffd) {
  const base::utf8_sequence got = base::decode_utf8(base::replacement_character);
  EXPECT_EQ(got.length, 3u);
  EXPECT_EQ(static_cast<std::uint32_t>(got.code_point), 0xFFFDu);
}

}  // namespace
