// Files written by another tool (sox) rather than by our own writer: the
// reader must walk their real chunk layouts, not just the canonical header.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/wav.hpp"

namespace plinthora::audio {
namespace {

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  const std::string path = std::string(PLINTHORA_SOURCE_DIR) + "/tests/audio/data/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::int16_t> le16(const std::vector<std::uint8_t>& raw) {
  std::vector<std::int16_t> s(raw.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  }
  return s;
}

void append_chunk(std::vector<std::uint8_t>& v, std::size_t at, std::string_view id, std::string_view body) {
  std::vector<std::uint8_t> c(id.begin(), id.end());
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() % 2) c.push_back(0);
  v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
}

// sox_mono16k.raw is sox's own raw export of the same samples.
TEST(WavFixtures, DecodesSoxMonoFileToTheSamplesSoxExports) {
  const auto samples = decode_wav(read_fixture("sox_mono16k.wav"));
  ASSERT_TRUE(samples.ok()) << samples.error();
  const auto expected = le16(read_fixture("sox_mono16k.raw"));
  ASSERT_EQ(expected.size(), 800u);
  EXPECT_EQ(*samples, expected);
}

// sox writes no extra chunks into a plain 16-bit PCM file, so a LIST/INFO
// comment (its odd-sized text padded) goes between its "fmt " and "data"
// chunks and a tag chunk after the data, where editors and recorders put them.
TEST(WavFixtures, DecodesSoxFileWithListInfoChunkAdded) {
  auto file = read_fixture("sox_mono16k.wav");
  const auto expected = le16(read_fixture("sox_mono16k.raw"));
  append_chunk(file, file.size(), "id3 ", "tail");
  append_chunk(file, 36, "LIST", std::string("INFOICMT\x0f\0\0\0meeting fixture\0", 28));
  const auto samples = decode_wav(file);
  ASSERT_TRUE(samples.ok()) << samples.error();
  EXPECT_EQ(*samples, expected);
}

TEST(WavFixtures, RefusesOtherSoxFormatsWithTheirParameters) {
  struct Case {
    const char* file;  // chunk layout as sox wrote it
    const char* message;
  };
  const Case cases[] = {
      {"sox_stereo16k.wav", "unsupported WAV format (1, 2 ch, 16000 Hz, 16 bit)"},  // fmt 16, data
      {"sox_mono44k.wav", "unsupported WAV format (1, 1 ch, 44100 Hz, 16 bit)"},    // fmt 16, data
      {"sox_float16k.wav", "unsupported WAV format (3, 1 ch, 16000 Hz, 32 bit)"},   // fmt 18, fact, data
      // WAVE_FORMAT_EXTENSIBLE: fmt 40, fact, data
      {"sox_mono16k_24bit.wav", "unsupported WAV format (65534, 1 ch, 16000 Hz, 24 bit)"},
  };
  for (const auto& c : cases) {
    const auto r = decode_wav(read_fixture(c.file));
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error(), c.message) << c.file;
  }
}

}  // namespace
}  // namespace plinthora::audio
