/*
 * Tests Queue::merge_pending, which joins a meeting's queued chunk files into "tus-<offset>.wav"
 * files. A chunk joins the current group when it starts no more than 50 ms before or after the
 * previous chunk's end and the merged file stays within the byte cap. Each written group loses its
 * chunks and label sidecars, and earlier merged files come back with the new ones. Chunks are
 * saved through the same Queue and results compared with audio::encode_wav of the expected
 * samples; a decode or fsync failure must leave that group and later ones queued.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "queue/queue.hpp"

namespace plinthora::queue {
namespace {

using testing::names_in;
using testing::put;
using testing::samples;
using testing::slurp;
using testing::TempDir;
namespace fs = std::filesystem;

// A cap far above any group built here, so only the gap rule splits these cases.
constexpr std::uint64_t kCap = 199'229'440;
// At 16,000 Hz mono 16-bit, 96,000 samples make a 192,044-byte file: 44 header bytes plus 192,000
// bytes of samples.
constexpr std::size_t kFull = 96'000;  // samples in six seconds

struct ChunkSpec {
  std::uint64_t offset_ms;
  std::size_t samples;
};

class MergeTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp.path() / "pending";
  Queue q{root};
  fs::path dir = root / "m";

  // Saves the chunks, each with labels, and gives their samples by offset.
  std::vector<std::vector<std::int16_t>> save_all(const std::vector<ChunkSpec>& specs) {
    std::vector<std::vector<std::int16_t>> out;
    // Seeds rise per chunk, so neighbouring chunks differ and a wrong order shows in the merged
    // bytes.
    int seed = 1;
    for (const auto& s : specs) {
      out.push_back(samples(s.samples, seed++));
      EXPECT_TRUE(q.save("m", s.offset_ms, out.back(), "sm").ok());
    }
    return out;
  }

  std::vector<std::int16_t> decoded(const fs::path& path) {
    const std::string bytes = slurp(path);
    auto r = audio::decode_wav(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_TRUE(r.ok()) << path;
    // A file that fails to decode records a failure and yields an empty vector, so the comparison
    // fails too.
    return r.ok() ? *r : std::vector<std::int16_t>{};
  }
};

std::vector<std::int16_t> concat(const std::vector<std::vector<std::int16_t>>& parts,
                                 std::initializer_list<std::size_t> which) {
  std::vector<std::int16_t> out;
  for (std::size_t i : which) out.insert(out.end(), parts[i].begin(), parts[i].end());
  return out;
}

TEST_F(MergeTest, GroupsByGapAndCap) {
  struct Case {
    const char* name;
    std::vector<ChunkSpec> chunks;
    std::uint64_t cap;
    std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> merged;  // offset, chunk indices
  };
  // Gap examples: a 6000 ms chunk at 0 ends at 6000, so a start of 6050 is 50 ms late and joins
  // while 6051 splits; 5950 overlaps by 50 and joins while 5949 splits.
  const std::vector<Case> cases = {
      {"three contiguous", {{0, kFull}, {6000, kFull}, {12000, kFull}}, kCap, {{0, {0, 1, 2}}}},
      {"50 ms gap joins", {{0, kFull}, {6050, kFull}}, kCap, {{0, {0, 1}}}},
      {"51 ms gap splits", {{0, kFull}, {6051, kFull}}, kCap, {{0, {0}}, {6051, {1}}}},
      {"50 ms overlap joins", {{0, kFull}, {5950, kFull}}, kCap, {{0, {0, 1}}}},
      {"51 ms overlap splits", {{0, kFull}, {5949, kFull}}, kCap, {{0, {0}}, {5949, {1}}}},
      {"cap of exactly two chunks",
       {{0, kFull}, {6000, kFull}, {12000, kFull}},
       384'044,
       {{0, {0, 1}}, {12000, {2}}}},
      {"one byte under two chunks", {{0, kFull}, {6000, kFull}}, 384'043, {{0, {0}}, {6000, {1}}}},
      {"chunk larger than the cap", {{0, kFull}, {6000, 10}}, 1000, {{0, {0}}, {6000, {1}}}},
      {"short tail after a gap", {{0, 1600}, {100, 1600}, {30000, 1600}}, kCap, {{0, {0, 1}}, {30000, {2}}}},
  };
  // The cap counts the merged file: 44 + 2 × 192,000 = 384,044 bytes holds two chunks and 384,043
  // does not; a lone chunk above the cap, 192,044 bytes against 1000, still gets a file of its
  // own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptying the directory first keeps files of the previous case out of this case's groups.
    fs::remove_all(dir);
    const auto parts = save_all(c.chunks);
    auto r = q.merge_pending("m", c.cap);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), c.merged.size());
    for (std::size_t i = 0; i < c.merged.size(); ++i) {
      const auto& [offset, members] = c.merged[i];
      EXPECT_EQ((*r)[i].offset_ms, offset);
      EXPECT_EQ((*r)[i].path, dir / ("tus-" + offset_stem(offset) + ".wav"));
      std::vector<std::int16_t> expected;
      for (std::size_t m : members) expected.insert(expected.end(), parts[m].begin(), parts[m].end());
      const auto encoded = audio::encode_wav(expected);
      EXPECT_EQ(slurp((*r)[i].path), std::string(encoded.begin(), encoded.end())) << "merged file " << i;
    }
    // After a full merge no chunk is queued and only merged files remain, so the label sidecars
    // are gone as well.
    EXPECT_TRUE(q.chunks("m").empty());
    for (const auto& name : names_in(dir)) {
      EXPECT_TRUE(name.starts_with("tus-") && name.ends_with(".wav")) << name << " left behind";
    }
  }
}

TEST_F(MergeTest, NothingToMergeGivesExistingMergedFiles) {
  auto none = q.merge_pending("m", kCap);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(fs::exists(dir));

  // A merged file from an earlier call is returned again although no chunk is queued.
  put(dir / "tus-000000000000.wav", audio::encode_wav(samples(10, 1)));
  auto one = q.merge_pending("m", kCap);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"tus-000000000000.wav"});
}

TEST_F(MergeTest, EarlierMergedFilesAreReturnedWithNewOnes) {
  put(dir / "tus-000000000000.wav", audio::encode_wav(samples(kFull, 9)));
  put(dir / "tus-000000000000.json", R"({"offsetMs":0,"location":"http://h/f/1"})");
  save_all({{6000, kFull}, {12000, kFull}});
  auto r = q.merge_pending("m", kCap);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // The old file's stored state is read back, while the new file at 6000 gets a default state with
  // its own offset and no location.
  EXPECT_EQ((*r)[0].tus, (TusState{0, "http://h/f/1"}));
  EXPECT_EQ((*r)[1].offset_ms, 6000u);
  EXPECT_EQ((*r)[1].tus, (TusState{6000, std::nullopt}));
}

TEST_F(MergeTest, ReplacesAMergedFileButNotItsState) {
  // The new group at offset 0 overwrites this garbage file, but the .json beside it is kept byte
  // for byte.
  put(dir / "tus-000000000000.wav", "stale bytes of a crashed merge");
  put(dir / "tus-000000000000.json", R"({"offsetMs":0,"location":"http://h/f/1"})");
  const auto parts = save_all({{0, 100}});
  auto r = q.merge_pending("m", kCap);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(decoded(dir / "tus-000000000000.wav"), parts[0]);
  EXPECT_EQ(slurp(dir / "tus-000000000000.json"), R"({"offsetMs":0,"location":"http://h/f/1"})");
}

TEST_F(MergeTest, HeaderCountsDecodedSamplesNotFileBytes) {
  // A chunk from another tool with an extra chunk before its samples.
  auto file = audio::wav_header(4);
  const std::string list("LIST\x04\0\0\0abcd", 12);
  // Byte 36 is where the data chunk header starts in a 44-byte header, so the 12-byte LIST chunk
  // (id, little-endian length 4, four bytes) lands between fmt and data.
  file.insert(file.begin() + 36, list.begin(), list.end());
  for (std::int16_t s : {1, 2, 3, 4}) {
    file.push_back(static_cast<std::uint8_t>(s));
    file.push_back(0);
  }
  put(dir / "000000000000.wav", file);
  auto r = q.merge_pending("m", kCap);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string merged = slurp(dir / "tus-000000000000.wav");
  // The merged file gets a plain 44-byte header and four 2-byte samples; the LIST chunk is
  // dropped.
  EXPECT_EQ(merged.size(), 44u + 8u);
  EXPECT_EQ(decoded(dir / "tus-000000000000.wav"), (std::vector<std::int16_t>{1, 2, 3, 4}));
}

TEST_F(MergeTest, UndecodableChunkStopsWithoutLosingAnything) {
  const auto parts = save_all({{0, kFull}, {6000, kFull}, {20000, kFull}, {26000, kFull}, {40000, kFull}});
  // The damaged file keeps a normal size, so its duration still reads as 6000 ms and it stays
  // grouped with 20000; the groups are 0+6000, 20000+26000 and 40000.
  put(dir / "000000026000.wav", std::string(192044, 'x'));

  auto r = q.merge_pending("m", kCap);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a RIFF/WAVE file");
  EXPECT_EQ(decoded(dir / "tus-000000000000.wav"), concat(parts, {0, 1}));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{
                               "000000020000.src", "000000020000.wav", "000000026000.src", "000000026000.wav",
                               "000000040000.src", "000000040000.wav", "tus-000000000000.wav"}))
      << "the failing group and later groups stay queued, and no merged file is written for them";

  // Once the damaged chunk is gone, the next call goes on with the rest.
  q.remove(q.chunks("m").at(1));
  // Chunks come ordered by offset, so at(1) was the damaged 26000 chunk; the three results are the
  // earlier tus-000000000000 file and the two new ones.
  auto again = q.merge_pending("m", kCap);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ(decoded(dir / "tus-000000020000.wav"), parts[2]);
  EXPECT_EQ(decoded(dir / "tus-000000040000.wav"), parts[4]);
  EXPECT_TRUE(q.chunks("m").empty());
}

TEST_F(MergeTest, DecoderMessagesReachTheCaller) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::string error;
  };
  auto header = audio::wav_header(0);
  // The first 36 bytes of a header stop just before the data chunk.
  auto no_data = std::vector<std::uint8_t>(header.begin(), header.begin() + 36);
  auto stereo = audio::wav_header(0);
  // Byte 22 holds the channel count in a WAV header.
  stereo[22] = 2;
  const std::vector<Case> cases = {
      {"short file", {'R', 'I', 'F', 'F'}, "not a RIFF/WAVE file"},
      {"no data", no_data, "no data chunk"},
      {"stereo", stereo, "unsupported WAV format (1, 2 ch, 16000 Hz, 16 bit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    save_all({{0, 100}});  // 6 ms long
    // Offset 6 is where the 100-sample chunk ends ((244 − 44) / 32 = 6.25, cut to 6), so both
    // files form one group and its failure keeps both queued.
    put(dir / "000000000006.wav", c.file);
    auto r = q.merge_pending("m", kCap);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(q.chunks("m").size(), 2u);
    EXPECT_TRUE(q.merged("m").empty());
  }
}

TEST_F(MergeTest, FailedWriteLeavesTheGroupQueued) {
  const auto parts = save_all({{0, kFull}, {6000, kFull}});
  // A second Queue over the same root whose fsync always fails with EIO; the error is the system
  // text for that errno.
  const Queue failing(root, Syscalls{.fsync = [](int) {
                        errno = EIO;
                        return -1;
                      }});
  auto r = failing.merge_pending("m", kCap);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Input/output error");
  EXPECT_EQ(q.chunks("m").size(), 2u);
  EXPECT_EQ(q.chunks("m")[0].labels, std::optional<std::string>("sm"));
  EXPECT_TRUE(q.merged("m").empty());
  EXPECT_TRUE(fs::exists(dir / "tus-000000000000.tmp"));

  // The normal queue then merges the still-queued group despite the .tmp left behind.
  auto retried = q.merge_pending("m", kCap);
  ASSERT_TRUE(retried.ok()) << retried.error();
  EXPECT_EQ(decoded(dir / "tus-000000000000.wav"), concat(parts, {0, 1}));
}

}  // namespace
}  // namespace plinthora::queue
