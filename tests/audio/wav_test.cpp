/*
 * Tests encode_wav and decode_wav on RIFF/WAVE bytes assembled by hand. The checks cover the bare
 * header for no samples, a 16-bit round trip, and the exact error text for malformed or
 * unsupported input. They also check walking past foreign and odd-sized chunks into a data chunk
 * shorter than declared. The helpers write little-endian fields, and riff() leaves the RIFF size
 * at zero, which the successful decodes here accept.
 */
#include "audio/wav.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plinthora::audio {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Writes x little-endian, low byte first.
void append_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The declared size is written apart from the body, so a chunk can claim more or fewer bytes than
// it carries, and no pad byte is added.
void append_chunk(std::vector<std::uint8_t>& v, std::string_view id, std::uint32_t declared,
                  const std::vector<std::uint8_t>& body) {
  v.insert(v.end(), id.begin(), id.end());
  append_u32(v, declared);
  v.insert(v.end(), body.begin(), body.end());
}

// Builds a 16-byte PCM fmt body: tag, channels, rate, byte rate, block align and bits. For mono 16
// kHz 16-bit that gives byte rate 16000·1·16/8 = 32000 and align 2.
std::vector<std::uint8_t> fmt_body(std::uint16_t tag, std::uint16_t ch, std::uint32_t rate,
                                   std::uint16_t bits) {
  std::vector<std::uint8_t> b;
  b.push_back(tag & 0xff);
  b.push_back(tag >> 8);
  b.push_back(ch & 0xff);
  b.push_back(ch >> 8);
  append_u32(b, rate);
  append_u32(b, rate * ch * bits / 8);
  const std::uint16_t align = ch * bits / 8;
  b.push_back(align & 0xff);
  b.push_back(align >> 8);
  b.push_back(bits & 0xff);
  b.push_back(bits >> 8);
  return b;
}

// The four size bytes after "RIFF" stay zero.
std::vector<std::uint8_t> riff() { return bytes_of(std::string("RIFF\0\0\0\0WAVE", 12)); }

TEST(Wav, EmptyEncodingIsTheBareHeader) {
  const auto out = encode_wav({});
  // 44 = 12 RIFF header + 8 + 16 fmt chunk + 8 data header. Byte 4 holds the RIFF size 44 - 8 =
  // 36, and byte 40 is the low byte of the zero data size.
  ASSERT_EQ(out.size(), 44u);
  EXPECT_EQ(out[4], 36);
  EXPECT_EQ(out[40], 0);
  auto back = decode_wav(out);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->empty());
}

TEST(Wav, RoundTripKeepsSamples) {
  const std::vector<std::int16_t> s = {0, 1, -1, 32767, -32768, 1234, -4321};
  const auto out = encode_wav(s);
  EXPECT_EQ(out.size(), 44 + 2 * s.size());
  auto back = decode_wav(out);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(Wav, DecodeErrors) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  // Starts from a fresh riff() and applies each part to it in argument order.
  auto with = [](auto&&... parts) {
    auto v = riff();
    (parts(v), ...);
    return v;
  };
  const std::vector<Case> cases = {
      {"short", bytes_of("RIFF"), "not a RIFF/WAVE file"},
      {"bad riff", bytes_of(std::string("RIFX\0\0\0\0WAVE", 12)), "not a RIFF/WAVE file"},
      {"only riff header", riff(), "no data chunk"},
      {"other chunk then end", with([](auto& v) { append_chunk(v, "junk", 0, {}); }), "no data chunk"},
      {"truncated fmt", with([](auto& v) {
         // Declares 16 bytes but carries only 4, so the fmt chunk is cut short.
         append_chunk(v, "fmt ", 16, {1, 0, 1, 0});
       }),
       "truncated fmt chunk"},
      {"stereo", with([](auto& v) { append_chunk(v, "fmt ", 16, fmt_body(1, 2, 16000, 16)); }),
       "unsupported WAV format (1, 2 ch, 16000 Hz, 16 bit)"},
      {"44.1k", with([](auto& v) { append_chunk(v, "fmt ", 16, fmt_body(1, 1, 44100, 16)); }),
       "unsupported WAV format (1, 1 ch, 44100 Hz, 16 bit)"},
      {"float", with([](auto& v) { append_chunk(v, "fmt ", 16, fmt_body(3, 1, 16000, 32)); }),
       "unsupported WAV format (3, 1 ch, 16000 Hz, 32 bit)"},
      {"data first", with([](auto& v) {
         // A data chunk met before any fmt chunk is an error, not a skip.
         append_chunk(v, "data", 2, {1, 0});
       }),
       "data before fmt"},
  };
  for (const auto& c : cases) {
    auto r = decode_wav(c.file);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

TEST(Wav, SkipsForeignChunksWithPaddingAndAcceptsTruncatedData) {
  auto v = riff();
  append_chunk(v, "fmt ", 16, fmt_body(1, 1, 16000, 16));
  // Declared size 3 is odd, so the body includes one pad byte to stay on an even boundary.
  append_chunk(v, "odd ", 3, {9, 9, 9, 0});  // padded to 4
  append_chunk(v, "LIST", 4, {'I', 'N', 'F', 'O'});
  std::vector<std::uint8_t> data(501, 0);
  data[0] = 0x34;
  data[1] = 0x12;
  // Declares 1000 bytes but only 501 follow. The decoder keeps 501 / 2 = 250 samples and drops the
  // odd byte, and bytes 0x34, 0x12 read little-endian give 0x1234.
  append_chunk(v, "data", 1000, data);
  auto r = decode_wav(v);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 250u);
  EXPECT_EQ((*r)[0], 0x1234);
}

}  // namespace
}  // namespace plinthora::audio
