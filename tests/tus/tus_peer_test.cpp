// The client against the tus server from npm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tus/tus.hpp"
#include "tus/tus_peer.hpp"

namespace plinthora::tus {
namespace {

class TusPeerTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = testing::make_temp_dir("plinthora-tus-peer");
  testing::TusPeer peer{dir / "store"};
  runtime::Runtime rt{2, 2};
  std::shared_ptr<http::Client> http = std::make_shared<http::Client>(rt.handle());

  ~TusPeerTest() override { std::filesystem::remove_all(dir); }

  TusClient client() {
    auto made = TusClient::make(http, peer.endpoint(), "peer-token");
    EXPECT_TRUE(made.ok());
    return std::move(made).value();
  }

  // A file of `size` pseudo-random bytes (seeded: failures reproduce).
  std::filesystem::path file_of(std::size_t size, const char* name) {
    std::string bytes(size, '\0');
    // Seeding with the size means a given size always yields the same bytes, so the 11 MiB file in
    // one test is identical on every run.
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& b : bytes) b = static_cast<char>(gen());
    const auto path = dir / name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  template <class T>
  T run(runtime::Task<T> task) {
    // Drives the coroutine to completion on the runtime and returns its result, so each test reads
    // as plain sequential code.
    return runtime::block_on(rt.handle(), std::move(task));
  }
};

constexpr std::size_t kMiB = 1u << 20;

TEST_F(TusPeerTest, UploadsAFileOfSeveralPieces) {
  // Enough data for several pieces, and the 321 extra bytes keep the length off a MiB boundary.
  const auto file = file_of(12 * kMiB + 321, "meeting.wav");
  TusClient c = client();
  std::vector<std::string> announced;
  // No saved URL, so the client creates a new upload, and the callback receives the new URL once
  // it exists.
  auto got = run(c.upload(file, {{"filename", "meeting.wav"}, {"filetype", "audio/wav"}}, std::nullopt, 4,
                          [&](const std::string& url) { announced.push_back(url); }));
  ASSERT_TRUE(got.ok()) << got.error().display();
  // The callback fired exactly once, with the URL the upload finished at.
  ASSERT_EQ(announced, std::vector<std::string>{got->url});
  EXPECT_TRUE(got->url.starts_with(peer.endpoint() + "/"));
  EXPECT_TRUE(peer.stored(got->url) == testing::read_file(file));
  auto offset = run(c.offset(got->url));
  ASSERT_TRUE(offset.ok()) << offset.error().display();
  // The server's own offset, queried separately, confirms that it holds every byte.
  EXPECT_EQ(*offset, std::optional<std::uint64_t>(12 * kMiB + 321));
  // The server decoded the metadata as sent.
  EXPECT_NE(
      testing::read_file(peer.stored_path(got->url).string() + ".json").find("\"filename\":\"meeting.wav\""),
      std::string::npos);
}

TEST_F(TusPeerTest, ResumesASavedUploadWhereTheServerStopped) {
  const auto file = file_of(11 * kMiB, "resume.wav");
  const std::string bytes = testing::read_file(file);
  std::string url;
  {
    // A first client that got one piece through before it was stopped.
    TusClient first = client();
    auto made = run(first.create({{"filename", "resume.wav"}}, bytes.size()));
    ASSERT_TRUE(made.ok()) << made.error().display();
    url = *made;
    // Sends only the first 5 MiB. patch returns the offset the server reports after taking the
    // piece.
    auto sent = run(first.patch(url, 0, std::string_view(bytes).substr(0, 5 * kMiB)));
    ASSERT_TRUE(sent.ok()) << sent.error().display();
    ASSERT_EQ(*sent, 5 * kMiB);
  }
  TusClient second = client();
  int announced = 0;
  auto got = run(
      second.upload(file, {{"filename", "resume.wav"}}, url, 4, [&](const std::string&) { ++announced; }));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(got->url, url);
  EXPECT_EQ(got->offset, bytes.size());
  EXPECT_EQ(announced, 0);
  EXPECT_TRUE(peer.stored(url) == bytes);
}

TEST_F(TusPeerTest, ExpiredSavedUploadIsCreatedAgain) {
  const auto file = file_of(3 * kMiB, "expired.wav");
  TusClient c = client();
  auto old = run(c.create({}, 3 * kMiB));
  ASSERT_TRUE(old.ok()) << old.error().display();
  // The peer forgets the upload, so the offset query answers with an empty optional rather than an
  // error.
  peer.expire(*old);

  auto gone = run(c.offset(*old));
  ASSERT_TRUE(gone.ok()) << gone.error().display();
  EXPECT_FALSE(gone->has_value());

  std::vector<std::string> announced;
  // The saved URL is gone, so a new upload is created and announced, and the whole file goes to
  // it.
  auto got = run(c.upload(file, {}, *old, 4, [&](const std::string& url) { announced.push_back(url); }));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_NE(got->url, *old);
  EXPECT_EQ(announced, std::vector<std::string>{got->url});
  EXPECT_TRUE(peer.stored(got->url) == testing::read_file(file));
}

TEST_F(TusPeerTest, EmptyFileCompletesAtCreation) {
  const auto file = file_of(0, "empty.wav");
  TusClient c = client();
  auto got = run(c.upload(file, {{"filename", "empty.wav"}}, std::nullopt, 4, nullptr));
  ASSERT_TRUE(got.ok()) << got.error().display();
  // Creation alone makes the zero-length file, because there are no bytes to send afterwards.
  EXPECT_TRUE(std::filesystem::exists(peer.stored_path(got->url)));
  EXPECT_EQ(std::filesystem::file_size(peer.stored_path(got->url)), 0u);
  auto offset = run(c.offset(got->url));
  ASSERT_TRUE(offset.ok()) << offset.error().display();
  EXPECT_EQ(*offset, std::optional<std::uint64_t>(0));
}

TEST_F(TusPeerTest, WrongOffsetIsAConflict) {
  TusClient c = client();
  auto url = run(c.create({}, 10));
  ASSERT_TRUE(url.ok()) << url.error().display();
  // The server is still at 0, so a piece at offset 4 gets a 409. It is reported as an
  // interruption, with no body text.
  auto sent = run(c.patch(*url, 4, std::string("abc")));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().display(), "upload interrupted: offset mismatch (409)");
}

}  // namespace
}  // namespace plinthora::tus
