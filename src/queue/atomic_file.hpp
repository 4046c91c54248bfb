#pragma once
// Atomic replacement of a file: the bytes go to a sibling ".tmp" file, which
// is flushed to stable storage and then renamed over the target, and the
// directory is flushed so that the rename itself survives a power cut. A
// reader therefore sees either the old file or the complete new one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include "util/result.hpp"

namespace plinthora::queue {

// The system calls whose failure a caller must survive. Tests swap one of
// them to inject a failure that a real disk rarely gives on demand; each has
// the system call's contract (-1 and errno on failure).
struct Syscalls {
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write = ::write;
  std::function<int(int fd)> fsync = ::fsync;
  // Listing a directory fails when descriptors run out (EMFILE, ENFILE).
  std::function<DIR*(const char* path)> opendir = ::opendir;
};

// The operating system's own text for an errno value.
std::string os_error(int errno_value);

// `path` with its extension replaced by "tmp" ("meta.json" -> "meta.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& path);

// A file being written under its temporary name; `commit` publishes it.
// Destroying an uncommitted file closes it and leaves the ".tmp" where it is.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& target, const Syscalls& sys);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  Result<void> write(std::span<const std::uint8_t> bytes);
  // Flush, close, rename over the target, flush the directory.
  Result<void> commit();
  // True once commit has renamed the file over its target, whatever
  // happened after.
  bool renamed() const { return renamed_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd, const Syscalls& sys)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), sys_(&sys) {}

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  const Syscalls* sys_;
  bool renamed_ = false;
};

// Reads the whole file into `into`, reusing its storage.
Result<void> read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& into);

// Creates no directories; gives the text of the first failed step.
Result<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const Syscalls& sys = Syscalls{});

}  // namespace plinthora::queue
