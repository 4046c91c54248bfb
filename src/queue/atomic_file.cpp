#include "queue/atomic_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plinthora::queue {

std::string os_error(int errno_value) { return std::generic_category().message(errno_value); }

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target, const Syscalls& sys) {
  std::filesystem::path temp = temporary_path(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error(errno));
  return AtomicFile(target, std::move(temp), fd, sys);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      sys_(other.sys_),
      renamed_(other.renamed_) {
  other.fd_ = -1;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> AtomicFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = sys_->write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

Result<void> fsync_retrying(const Syscalls& sys, int fd) {
  while (sys.fsync(fd) != 0) {
    if (errno != EINTR) return err(os_error(errno));
  }
  return {};
}

Result<void> fsync_directory(const Syscalls& sys, const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  Result<void> r = fsync_retrying(sys, fd);
  ::close(fd);
  // Some file systems cannot flush a directory at all; the rename is as
  // durable there as it will ever be.
  if (!r.ok() && r.error() == os_error(EINVAL)) return {};
  return r;
}

}  // namespace

Result<void> AtomicFile::commit() {
  if (auto r = fsync_retrying(*sys_, fd_); !r.ok()) return r;
  const int fd = fd_;
  fd_ = -1;
  // Retrying close after EINTR could close a descriptor another thread just
  // opened; Linux has released it either way.
  if (::close(fd) != 0 && errno != EINTR) return err(os_error(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return err(os_error(errno));
  renamed_ = true;
  return fsync_directory(*sys_, target_.parent_path());
}

Result<void> read_file(const std::filesystem::path& path, std::vector<std::uint8_t>& into) {
  into.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  struct stat st {};
  // One byte beyond the size seen, so the end of the file is found in the
  // same pass; a file that grows meanwhile is read to its new end.
  std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  into.resize(size + 1);
  std::size_t done = 0;
  for (;;) {
    if (done == into.size()) into.resize(into.size() * 2);
    const ssize_t n = ::read(fd, into.data() + done, into.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      into.clear();
      return err(os_error(e));
    }
    done += static_cast<std::size_t>(n);
  }
  into.resize(done);
  ::close(fd);
  return {};
}

Result<void> write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const Syscalls& sys) {
  auto file = AtomicFile::create(path, sys);
  if (!file.ok()) return err(std::move(file).error());
  if (auto r = file->write(bytes); !r.ok()) return r;
  return file->commit();
}

}  // namespace plinthora::queue
