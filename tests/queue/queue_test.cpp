/*
 * Tests the on-disk queue of a meeting's audio. safe_id guards every meeting name; save writes
 * numbered chunk WAVs with optional ".src" label sidecars; chunks and merged parse what is on
 * disk; meta and TUS state live in small JSON files; cleanup removes a meeting directory once
 * nothing is pending. Writes go through a ".tmp" file, and failures forced through the Syscalls
 * seam or a tiny tmpfs must leave the previous file untouched.
 */
#include "queue/queue.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <sys/mount.h>

#include "fixture.hpp"

namespace plinthora::queue {
namespace {

using testing::names_in;
using testing::put;
using testing::samples;
using testing::slurp;
using testing::TempDir;
namespace fs = std::filesystem;

// Valid ids are 1 to 128 bytes of ASCII letters, digits, '-' and '_'; any other byte, '.', '/',
// NUL and UTF-8 included, gives "invalid meeting id", and a valid id comes back unchanged.
TEST(SafeId, AcceptsOnlyShortAsciiWords) {
  struct Case {
    const char* name;
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"one letter", "a", true},
      {"mixed", "Ab-9_zZ", true},
      {"128 bytes", std::string(128, 'x'), true},
      {"empty", "", false},
      {"129 bytes", std::string(129, 'x'), false},
      {"space", "a b", false},
      {"slash", "a/b", false},
      {"dot", "a.b", false},
      {"dot dot", "..", false},
      {"absolute", "/etc", false},
      {"NUL", std::string("a\0b", 3), false},
      {"non-ASCII", "caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    auto r = safe_id(c.id);
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (r.ok()) {
      EXPECT_EQ(*r, c.id) << c.name;
    } else {
      EXPECT_EQ(r.error(), "invalid meeting id") << c.name;
    }
  }
}

class QueueTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // The root is only named here; the queue creates it on its first write.
  fs::path root = tmp.path() / "pending";
  Queue q{root};
  fs::path dir(const std::string& id) const { return root / id; }
};

TEST_F(QueueTest, SaveWritesChunkAndOptionalLabels) {
  const auto s = samples(1600, 1);
  // Empty labels write no sidecar, as the listing below shows.
  auto p = q.save("m1", 6000, s, "");
  ASSERT_TRUE(p.ok()) << p.error();
  // Chunk names are the offset in milliseconds, zero-padded to twelve digits.
  EXPECT_EQ(*p, dir("m1") / "000000006000.wav");
  const auto expected = audio::encode_wav(s);
  EXPECT_EQ(slurp(*p), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(names_in(dir("m1")), std::vector<std::string>{"000000006000.wav"});

  ASSERT_TRUE(q.save("m1", 12000, s, "smb-").ok());
  // The sidecar holds the labels exactly as given, with no newline.
  EXPECT_EQ(slurp(dir("m1") / "000000012000.src"), "smb-");

  // Offsets beyond twelve digits keep all their digits.
  auto big = q.save("m1", 1234567890123, s, "");
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->filename(), "1234567890123.wav");
}

TEST_F(QueueTest, SaveReplacesAnExistingChunk) {
  ASSERT_TRUE(q.save("m1", 0, samples(100, 1), "ss").ok());
  ASSERT_TRUE(q.save("m1", 0, samples(50, 2), "m").ok());
  const auto chunks = q.chunks("m1");
  ASSERT_EQ(chunks.size(), 1u);
  // 44 + 100 is the second save's 50 samples at two bytes each, not the first save's 100 samples.
  EXPECT_EQ(chunks[0].size, 44u + 100u);
  EXPECT_EQ(chunks[0].labels, std::optional<std::string>("m"));
  EXPECT_EQ(names_in(dir("m1")), (std::vector<std::string>{"000000000000.src", "000000000000.wav"}));
}

TEST_F(QueueTest, ChunksListsOnlyNumberedWavFilesInOrder) {
  // Content is never decoded here; only the file size is used.
  const std::string wav(44 + 192000, 'w');
  for (const char* name :
       {"000000012000.wav", "000000006000.wav", "tus-000000000000.wav", "notes.wav", ".wav", "+7.wav",
        "5a.wav", "18446744073709551616.wav", "000000001000.WAV", "000000002000.tmp", "-3.wav", "+.wav"}) {
    // Only 000000012000, 000000006000 and +7 parse as offsets; an empty or non-numeric stem, a '-'
    // sign, one past the largest 64-bit value, an upper-case extension, .tmp and tus- names are
    // skipped.
    put(dir("m") / name, wav);
  }
  fs::create_directories(dir("m") / "000000003000.wav");  // a directory is no chunk
  put(dir("m") / "000000006000.src", "sm");
  put(dir("m") / "000000012000.src", "\xff\xfe");  // not UTF-8: no labels

  const auto chunks = q.chunks("m");
  ASSERT_EQ(chunks.size(), 3u);
  // "+7.wav" sorts first, as offset 7.
  EXPECT_EQ(chunks[0].offset_ms, 7u);
  EXPECT_EQ(chunks[1].offset_ms, 6000u);
  EXPECT_EQ(chunks[1].path, dir("m") / "000000006000.wav");
  EXPECT_EQ(chunks[1].labels, std::optional<std::string>("sm"));
  // Duration comes from the size alone: (192,044 − 44) / 32 = 6000 ms.
  EXPECT_EQ(chunks[1].duration_ms, 6000u);
  EXPECT_EQ(chunks[1].size, 192044u);
  EXPECT_EQ(chunks[2].offset_ms, 12000u);
  EXPECT_EQ(chunks[2].labels, std::nullopt);

  // The tus- file is no chunk but is listed among merged files.
  const auto merged = q.merged("m");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].offset_ms, 0u);
}

TEST_F(QueueTest, ChunkDurationComesFromTheSize) {
  struct Case {
    std::size_t size;
    std::uint64_t duration_ms;
  };
  // The rule is (size − 44) / 32 rounded down, and 0 below a full header: 44,044 bytes give 44,000
  // / 32 = 1375 ms, 45 bytes give 0.
  const std::vector<Case> cases = {{30, 0}, {44, 0}, {45, 0}, {44 + 44000, 1375}, {192044, 6000}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // offset_stem(i) gives offsets 0 to 4, so chunks return in the order of the cases.
    put(dir("m") / (offset_stem(i) + ".wav"), std::string(cases[i].size, 'x'));
  }
  const auto chunks = q.chunks("m");
  ASSERT_EQ(chunks.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(chunks[i].duration_ms, cases[i].duration_ms) << "size " << cases[i].size;
  }
}

TEST_F(QueueTest, MergedFilesCarryTheirStateOrADefault) {
  put(dir("m") / "tus-000000012000.wav", "x");
  put(dir("m") / "tus-000000006000.wav", "x");
  // The stored offsetMs is kept even though it differs from the name's 6000.
  put(dir("m") / "tus-000000006000.json", R"({"offsetMs":5,"location":"http://h/u/1"})");
  put(dir("m") / "tus-000000000000.wav", "x");
  // A repeated key makes the whole state malformed.
  put(dir("m") / "tus-000000000000.json", R"({"offsetMs":5,"location":"x","location":"y"})");
  // Names with an empty or non-numeric offset after "tus-" are not merged files.
  put(dir("m") / "tus-.wav", "x");
  put(dir("m") / "tus-+.wav", "x");

  const auto merged = q.merged("m");
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].offset_ms, 0u);
  EXPECT_EQ(merged[0].tus, (TusState{0, std::nullopt})) << "a malformed state reads as absent";
  EXPECT_EQ(merged[1].offset_ms, 6000u);
  EXPECT_EQ(merged[1].state_path, dir("m") / "tus-000000006000.json");
  EXPECT_EQ(merged[1].tus, (TusState{5, "http://h/u/1"}));
  EXPECT_EQ(merged[2].offset_ms, 12000u);
  EXPECT_EQ(merged[2].tus, (TusState{12000, std::nullopt}));
  EXPECT_TRUE(q.chunks("m").empty());
}

TEST_F(QueueTest, MeetingsAndCounts) {
  // A missing root counts as nothing pending rather than an error.
  EXPECT_EQ(q.pending_total(), 0u) << "root does not exist yet";
  EXPECT_TRUE(q.meetings().empty());

  ASSERT_TRUE(q.save("a", 0, samples(10, 1), "").ok());
  ASSERT_TRUE(q.save("a", 6000, samples(10, 1), "s").ok());
  put(dir("a") / "tus-000000000000.wav", "x");
  ASSERT_TRUE(q.save("b", 0, samples(10, 1), "").ok());
  ASSERT_TRUE(q.set_meta("only-meta", MeetingMeta{"http://h", false}).ok());
  put(dir("bad.name") / "000000000000.wav", "x");
  put(root / "000000000000.wav", "x");  // a file, not a meeting
  // A symlink to b's directory is listed as a meeting of its own, and its chunk is counted again
  // in the total.
  fs::create_directory_symlink(dir("b"), dir("link"));
  fs::create_directories(dir("dangling"));
  fs::create_symlink(dir("nowhere") / "x.wav", dir("dangling") / "000000000000.wav");

  auto meetings = q.meetings();
  std::sort(meetings.begin(), meetings.end());
  // Only directories with pending files under valid ids are listed: only-meta, dangling, bad.name
  // and the root-level file are not.
  EXPECT_EQ(meetings, (std::vector<std::string>{"a", "b", "link"}));
  // Two chunks and one merged file.
  EXPECT_EQ(q.pending_count("a"), 3u);
  EXPECT_EQ(q.pending_count("only-meta"), 0u);
  EXPECT_EQ(q.pending_count("missing"), 0u);
  EXPECT_EQ(q.pending_count("bad.name"), 0u);
  EXPECT_EQ(q.pending_count("dangling"), 0u) << "counted as the listing sees it";
  EXPECT_TRUE(q.chunks("dangling").empty());
  // a (3) + b (1) + link (1, the same chunk as b).
  EXPECT_EQ(q.pending_total(), 3u + 1u + 1u);
}

TEST_F(QueueTest, RemoveDeletesBothFilesAndIgnoresMissingOnes) {
  ASSERT_TRUE(q.save("m", 0, samples(10, 1), "s").ok());
  ASSERT_TRUE(q.save("m", 6000, samples(10, 1), "").ok());
  const auto chunks = q.chunks("m");
  ASSERT_EQ(chunks.size(), 2u);
  q.remove(chunks[0]);
  // Removing an already removed chunk does nothing and raises nothing.
  q.remove(chunks[0]);
  q.remove(chunks[1]);
  EXPECT_TRUE(names_in(dir("m")).empty());

  put(dir("m") / "tus-000000000000.wav", "x");
  put(dir("m") / "tus-000000000000.json", R"({"offsetMs":0})");
  const auto merged = q.merged("m");
  ASSERT_EQ(merged.size(), 1u);
  // The .json state goes with the merged .wav.
  q.remove_merged(merged[0]);
  q.remove_merged(merged[0]);
  EXPECT_TRUE(names_in(dir("m")).empty());
}

TEST_F(QueueTest, CleanupWaitsUntilNothingIsPending) {
  ASSERT_TRUE(q.set_meta("m", MeetingMeta{"http://h", true}).ok());
  ASSERT_TRUE(q.save("m", 0, samples(10, 1), "s").ok());
  put(dir("m") / "tus-000000006000.wav", "x");
  // Stray sidecars and temporary files without a chunk do not count as pending.
  put(dir("m") / "000000009000.src", "stray");
  put(dir("m") / "000000009000.tmp", "stray");

  // A chunk and a merged file are still pending, so the directory stays.
  q.cleanup("m");
  ASSERT_TRUE(fs::exists(dir("m")));
  q.remove(q.chunks("m").at(0));
  q.cleanup("m");
  ASSERT_TRUE(fs::exists(dir("m") / "meta.json")) << "a merged file is still pending";
  q.remove_merged(q.merged("m").at(0));
  q.cleanup("m");
  // With nothing pending the directory goes, the stray .src and .tmp with it.
  EXPECT_FALSE(fs::exists(dir("m")));
  q.cleanup("m");  // nothing left: no error
}

// Deleting follows only a listing that worked, and takes only files the
// queue writes that hold no audio: whatever else is there keeps the
// directory.
TEST_F(QueueTest, CleanupNeedsAListingAndLeavesWhatItDoesNotKnow) {
  // The flag sits behind a shared pointer, so the test can switch listing back on after the
  // Syscalls went to the queue.
  auto unlistable = std::make_shared<bool>(true);
  Syscalls sys;
  sys.opendir = [unlistable](const char* path) -> DIR* {
    if (*unlistable) {
      errno = EMFILE;
      return nullptr;
    }
    return ::opendir(path);
  };
  const Queue failing(root, sys);
  ASSERT_TRUE(q.set_meta("m", MeetingMeta{"http://h", true}).ok());
  ASSERT_TRUE(q.save("m", 0, samples(10, 1), "s").ok());
  put(dir("m") / "tus-000000006000.json", "{}");
  // pending_count turns a listing error into 0, while pending_count_or_error reports it with the
  // text os_error gives.
  EXPECT_EQ(failing.pending_count("m"), 0u) << "a status shows nothing";
  EXPECT_EQ(failing.pending_count_or_error("m").error(), os_error(EMFILE));
  failing.cleanup("m");
  // meta.json, the chunk, its sidecar and the state file are all still there.
  EXPECT_EQ(names_in(dir("m")).size(), 4u);

  *unlistable = false;
  q.remove(q.chunks("m").at(0));
  put(dir("m") / "notes.txt", "the user's");
  // Now listing works and nothing is pending: metadata and state files go, but the unknown
  // notes.txt keeps the directory.
  failing.cleanup("m");
  EXPECT_EQ(names_in(dir("m")), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(q.pending_count_or_error("gone").value(), 0u) << "a missing directory holds nothing";
}

TEST_F(QueueTest, MetaRoundTripAndMarkEnded) {
  ASSERT_TRUE(q.set_meta("m", MeetingMeta{"https://api.example/x", false}).ok());
  // The exact bytes: compact JSON with apiUrl before ended.
  EXPECT_EQ(slurp(dir("m") / "meta.json"), R"({"apiUrl":"https://api.example/x","ended":false})");
  EXPECT_EQ(q.meta("m"), (MeetingMeta{"https://api.example/x", false}));

  ASSERT_TRUE(q.mark_ended("m").ok());
  EXPECT_EQ(slurp(dir("m") / "meta.json"), R"({"apiUrl":"https://api.example/x","ended":true})");

  ASSERT_TRUE(q.mark_ended("fresh").ok());
  // Ending a meeting with no metadata writes an empty apiUrl.
  EXPECT_EQ(slurp(dir("fresh") / "meta.json"), R"({"apiUrl":"","ended":true})");

  put(dir("broken") / "meta.json", R"({"apiUrl":"http://h","ended":false)");
  // Malformed metadata counts as absent, so marking it ended drops the old apiUrl.
  ASSERT_TRUE(q.mark_ended("broken").ok());
  EXPECT_EQ(q.meta("broken"), (MeetingMeta{"", true}));
  EXPECT_EQ(q.meta("nothing-here"), std::nullopt);
}

TEST_F(QueueTest, MalformedMetaReadsAsAbsent) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<MeetingMeta> expected;
  };
  // A valid file is one JSON object with a string apiUrl and an optional boolean ended that
  // defaults to false; unknown keys with any value and surrounding whitespace pass, while a
  // repeated key, null, a wrong type or anything after the object reads as absent.
  const std::vector<Case> cases = {
      {"complete", R"({"apiUrl":"http://h","ended":true})", MeetingMeta{"http://h", true}},
      {"ended absent", R"({"apiUrl":"http://h"})", MeetingMeta{"http://h", false}},
      {"unknown key", R"( {"x":[1,{}],"apiUrl":"http://h"} )", MeetingMeta{"http://h", false}},
      {"truncated", R"({"apiUrl":"http://h","end)", std::nullopt},
      {"empty file", "", std::nullopt},
      {"duplicate key", R"({"apiUrl":"http://h","apiUrl":"http://evil"})", std::nullopt},
      {"missing apiUrl", R"({"ended":true})", std::nullopt},
      {"apiUrl not a string", R"({"apiUrl":5})", std::nullopt},
      {"ended not a boolean", R"({"apiUrl":"h","ended":"yes"})", std::nullopt},
      {"ended null", R"({"apiUrl":"h","ended":null})", std::nullopt},
      {"trailing content", R"({"apiUrl":"h"}x)", std::nullopt},
      {"array", R"(["apiUrl"])", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same meta.json before reading it.
    put(dir("m") / "meta.json", c.text);
    EXPECT_EQ(q.meta("m"), c.expected) << c.name;
  }
}

TEST_F(QueueTest, SaveTusStateWritesNameOffsetAndLocation) {
  put(dir("m") / "tus-000000006000.wav", "x");
  put(dir("m") / "tus-000000006000.json", R"({"offsetMs":99})");
  const auto merged = q.merged("m");
  ASSERT_EQ(merged.size(), 1u);
  ASSERT_TRUE(q.save_tus_state(merged[0], "http://h/files/abc").ok());
  // The offset written comes from the merged file's name, 6000, not from the 99 stored before.
  EXPECT_EQ(slurp(merged[0].state_path), R"({"offsetMs":6000,"location":"http://h/files/abc"})");
  EXPECT_EQ(q.merged("m").at(0).tus, (TusState{6000, "http://h/files/abc"}));

  // No directory is created for a state file.
  PendingMerged elsewhere = merged[0];
  // A state path in a missing directory fails with the system text for ENOENT.
  elsewhere.state_path = dir("gone") / "tus-000000000000.json";
  auto r = q.save_tus_state(elsewhere, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory");
}

// Invalid ids must be refused before any path is built from them: nothing
// outside the root may be created, changed or deleted.
TEST(QueueIds, InvalidIdsNeverTouchAnythingOutsideTheRoot) {
  TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  put(root / "legit" / "000000000000.wav", audio::encode_wav(samples(10, 1)));
  put(outside / "000000000000.wav", audio::encode_wav(samples(10, 2)));
  put(outside / "meta.json", R"({"apiUrl":"http://h","ended":false})");
  // Every file under the temporary folder, root and outside alike, maps to its bytes and each
  // directory to a marker, so any change anywhere shows.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      files[e.path().string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
    }
    return files;
  };
  const auto before = snapshot();
  const Queue q(root);
  // Ids that climb out of the root, name a sibling, are absolute, empty, embed a NUL, exceed 128
  // bytes or are not ASCII.
  const std::vector<std::string> ids = {
      "..",
      "../outside",
      "legit/..",
      "a/b",
      outside.string(),
      "/",
      "",
      std::string("legit\0x", 7),
      std::string(129, 'a'),
      "caf\xC3\xA9",
      ".",
      "legit/../../outside",
  };
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    auto saved = q.save(id, 0, samples(10, 3), "s");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "invalid meeting id");
    EXPECT_EQ(q.set_meta(id, MeetingMeta{"x", true}).error(), "invalid meeting id");
    EXPECT_EQ(q.mark_ended(id).error(), "invalid meeting id");
    auto merged = q.merge_pending(id, 1 << 30);
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error(), "invalid meeting id");
    EXPECT_TRUE(q.chunks(id).empty());
    EXPECT_TRUE(q.merged(id).empty());
    EXPECT_EQ(q.meta(id), std::nullopt);
    EXPECT_EQ(q.pending_count(id), 0u);
    // cleanup returns nothing; the final snapshot shows it deleted nothing.
    q.cleanup(id);
  }
  EXPECT_EQ(snapshot(), before);
}

// The seam fails one system call of the atomic write the way a disk does.
TEST(WriteAtomic, FailedWriteOrFlushKeepsTheOldTarget) {
  struct Case {
    const char* name;
    Syscalls sys;
    std::string error;  // empty: the write succeeds
  };
  // Gives a generic lambda that takes any arguments, sets errno to e and returns -1, so it fits
  // write and fsync alike.
  auto failing = [](int e) {
    return [e](auto&&...) -> int {
      errno = e;
      return -1;
    };
  };
  int interruptions = 0;
  const std::vector<Case> cases = {
      {"write fails", Syscalls{.write = failing(EIO)}, "Input/output error"},
      {"disk full after a partial write",
       Syscalls{.write = [](int fd, const void* p, std::size_t n) -> ssize_t {
         // static thread_local keeps the flag across every call in this test, so only the first
         // write is cut in half and each later one, the chunk save below included, fails with
         // ENOSPC.
         static thread_local bool first = true;
         if (first) {
           first = false;
           // The queue calls write again for the rest after this short write, and that second call
           // fails.
           return ::write(fd, p, n / 2);
         }
         errno = ENOSPC;
         return -1;
       }},
       "No space left on device"},
      {"flush fails", Syscalls{.fsync = failing(EIO)}, "Input/output error"},
      {"interrupted flush is repeated",
       Syscalls{.fsync =
                    [&interruptions](int fd) {
                      if (interruptions++ < 3) {
                        errno = EINTR;
                        return -1;
                      }
                      return ::fsync(fd);
                    }},
       ""},
      {"interrupted write is repeated",
       Syscalls{.write = [](int fd, const void* p, std::size_t n) -> ssize_t {
         // The count spans all calls, so only the very first write is interrupted and the queue
         // repeats it.
         static thread_local int calls = 0;
         if (calls++ == 0) {
           errno = EINTR;
           return -1;
         }
         return ::write(fd, p, n);
       }},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // A fresh directory per case, with that case's syscalls.
    const Queue q(tmp.path(), c.sys);
    const std::string old_meta = R"({"apiUrl":"http://old","ended":false})";
    put(tmp.path() / "m" / "meta.json", old_meta);
    auto r = q.set_meta("m", MeetingMeta{"http://new", true});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(q.meta("m"), (MeetingMeta{"http://new", true}));
      // A successful write leaves no temporary file.
      EXPECT_FALSE(fs::exists(tmp.path() / "m" / "meta.tmp"));
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(slurp(tmp.path() / "m" / "meta.json"), old_meta);
    // A failed write leaves its .tmp beside the untouched target.
    EXPECT_TRUE(fs::exists(tmp.path() / "m" / "meta.tmp"));

    // A chunk save fails the same way and leaves no ".wav" behind.
    auto saved = q.save("m", 0, samples(100, 1), "");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_FALSE(fs::exists(tmp.path() / "m" / "000000000000.wav"));
    EXPECT_TRUE(q.chunks("m").empty());
  }
  // Three interruptions, then the file's flush, then the directory's.
  EXPECT_EQ(interruptions, 5);
}

TEST(WriteAtomic, TemporaryNameReplacesTheExtension) {
  // Only the extension changes, so the .src and the .wav of one offset share one temporary name.
  EXPECT_EQ(temporary_path("/r/m/meta.json"), fs::path("/r/m/meta.tmp"));
  EXPECT_EQ(temporary_path("/r/m/000000006000.src"), fs::path("/r/m/000000006000.tmp"));
  EXPECT_EQ(temporary_path("/r/m/tus-000000006000.wav"), fs::path("/r/m/tus-000000006000.tmp"));
}

// A real full file system, where the sandbox lets the test mount one.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    mount_point = tmp.path() / "small";
    fs::create_directory(mount_point);
    // Mounting needs privileges the sandbox may refuse, and the test is skipped then.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << os_error(errno)
                   << "); the Syscalls seam covers ENOSPC instead";
    }
    mounted = true;
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the mount is detached before TempDir
    // removes the tree under it.
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
  }
  TempDir tmp;
  fs::path mount_point;
  bool mounted = false;
};

TEST_F(FullDisk, NoSpaceLeavesOldFilesAndReportsTheSystemText) {
  const Queue q(mount_point);
  ASSERT_TRUE(q.set_meta("m", MeetingMeta{"http://old", false}).ok());
  const std::string old_meta = slurp(mount_point / "m" / "meta.json");

  // Six seconds of audio is 192 KB: it cannot fit in 64 KB.
  auto saved = q.save("m", 0, samples(96000, 1), "ssmm");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "No space left on device");
  EXPECT_FALSE(fs::exists(mount_point / "m" / "000000000000.wav"));
  EXPECT_EQ(slurp(mount_point / "m" / "000000000000.src"), "ssmm") << "the sidecar written first stays";
  EXPECT_TRUE(fs::exists(mount_point / "m" / "000000000000.tmp"));

  // Fill what is left, then the small meta file cannot be written either.
  put(mount_point / "filler", std::string(64 * 1024, 'f'));
  // The filler has taken what space remained, so even this small write runs out.
  auto r = q.set_meta("m", MeetingMeta{std::string(8192, 'u'), true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No space left on device");
  EXPECT_EQ(slurp(mount_point / "m" / "meta.json"), old_meta);
  // The old metadata still reads back intact.
  EXPECT_EQ(q.meta("m"), (MeetingMeta{"http://old", false}));
  EXPECT_TRUE(fs::exists(mount_point / "m" / "meta.tmp"));
}

}  // namespace
}  // namespace plinthora::queue
