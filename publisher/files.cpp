/*
 * Turns POSIX and std::filesystem calls into Status and Result values, so that a failed call comes
 * back as a Failure instead of an exception. Reads go through readChunks, on which readFile and
 * copyFileAtomically are built. Writes go through writeThroughPart, which fills a .part file,
 * flushes and closes it, lets the caller's check decide, and only then gives it the final name.
 * The folder is flushed last, after the name exists. The two folder listings hand back names or a
 * failure, not a partial list.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace publisher {
namespace {

namespace fs = std::filesystem;

// Closes the descriptor that it owns.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // A copy would be a second owner and close the same descriptor again.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now, for the error of the close itself.
  int close() {
    const int result = ::close(fd_);
    // Cleared even when the close failed: the destructor would otherwise close the number again,
    // when another open may already have received it.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string folderOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare name such as "key" has an empty parent, which open() cannot take; "." stands for the
  // current folder.
  return parent.empty() ? "." : parent.string();
}

}  // namespace

std::string failureText(const Failure& failure) {
  std::string text = failure.op;
  if (!failure.path.empty()) text += " " + failure.path;
  text += ": ";
  // A zero error number selects the fixed text, so "usage", "--x" and "unknown option" give "usage
  // --x: unknown option".
  text += failure.error_number != 0 ? std::generic_category().message(failure.error_number)
                                    : failure.detail;
  return text;
}

Result<std::string> readFile(const std::string& path, std::size_t max_bytes) {
  std::string bytes;
  bool over = false;
  const Status read = readChunks(path, [&](std::string_view chunk) {
    // Tested before appending, so `bytes` never grows past the bound. With a bound of 100 and 70
    // bytes held, a chunk of 30 is kept and one of 31 stops the reading.
    over = bytes.size() + chunk.size() > max_bytes;
    if (!over) bytes.append(chunk);
    return !over;
  });
  if (!read) return std::unexpected(read.error());
  // readChunks reports success when its callback stops it, so the excess has to be told apart
  // here.
  if (over) return fixedFailure("read", path, "over " + std::to_string(max_bytes) + " bytes");
  return bytes;
}

namespace {

// Writes what `produce` hands to `write` into `path`.part, flushes it and gives it its place:
// renamed over `path`, or for `exclusive` linked to a `path` that must not be there yet (0600).
Status writeThroughPart(
    const std::string& path, bool exclusive,
    const std::function<Status(const std::function<Status(std::string_view)>&)>& produce,
    const std::function<Status()>& check) {
  // An early refusal that spares the work; the link() below still decides if the name appears in
  // the meantime.
  if (exclusive && pathExists(path)) return systemFailure("create", path, EEXIST);
  // Beside the target, hence on the same file system, which both rename() and link() need.
  const std::string part = path + ".part";
  Descriptor file(
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, exclusive ? 0600 : 0644));
  if (!file) return systemFailure("open", part, errno);
  // A .part file left by an earlier run keeps its mode: a private key's must be 0600.
  if (exclusive && ::fchmod(file.get(), 0600) != 0) return systemFailure("chmod", part, errno);
  const auto write = [&](std::string_view bytes) -> Status {
    for (std::size_t done = 0; done < bytes.size();) {
      // write() may take fewer bytes than offered: after 40000 of 65536, the next round offers the
      // remaining 25536 from offset 40000.
      const ssize_t count = ::write(file.get(), bytes.data() + done, bytes.size() - done);
      if (count < 0) {
        if (errno == EINTR) continue;
        return systemFailure("write", part, errno);
      }
      done += static_cast<std::size_t>(count);
    }
    return {};
  };
  if (Status produced = produce(write); !produced) {
    ::unlink(part.c_str());
    return produced;
  }
  // The contents are flushed before the name is given, or a crash could leave the final name on a
  // file whose data never reached the disk.
  if (::fsync(file.get()) != 0) return systemFailure("flush", part, errno);
  if (file.close() != 0) return systemFailure("close", part, errno);
  if (Status checked = check(); !checked) {
    ::unlink(part.c_str());
    return checked;
  }
  if (exclusive) {
    // link() refuses an existing name where rename() would replace it.
    if (::link(part.c_str(), path.c_str()) != 0) return systemFailure("create", path, errno);
    ::unlink(part.c_str());
  } else if (::rename(part.c_str(), path.c_str()) != 0) {
    return systemFailure("rename", part + " " + path, errno);
  }
  // The new name is an entry of the folder, which needs its own flush to survive a crash. A
  // failure from here on is reported although `path` already holds the new file.
  const std::string folder_path = folderOf(path);
  Descriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder || ::fsync(folder.get()) != 0) return systemFailure("flush", folder_path, errno);
  return {};
}

}  // namespace

Status writeFileAtomically(const std::string& path, const std::string& bytes, bool exclusive) {
  return writeThroughPart(
      path, exclusive, [&](const auto& write) { return write(bytes); },
      []() -> Status { return {}; });
}

Status readChunks(const std::string& path, const std::function<bool(std::string_view)>& each) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return systemFailure("open", path, errno);
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return systemFailure("read", path, errno);
    }
    // An empty file ends here without a call to `each`. The view points into the reused buffer, so
    // `each` must copy what it wants to keep.
    if (count == 0 || !each(std::string_view(buffer, static_cast<std::size_t>(count)))) return {};
  }
}

Status copyFileAtomically(const std::string& from, const std::string& to,
                          const std::function<void(std::string_view)>& each,
                          const std::function<Status()>& check) {
  return writeThroughPart(
      to, false,
      [&](const auto& write) -> Status {
        // Holds a write error across the callback, which can only say stop; readChunks then
        // returns success and this status carries the failure out.
        Status written;
        Status read = readChunks(from, [&](std::string_view chunk) {
          each(chunk);
          written = write(chunk);
          return written.has_value();
        });
        if (!read) return read;
        return written;
      },
      check);
}

Status makeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) return systemFailure("mkdir", path, error.value());
  return {};
}

bool pathExists(const std::string& path) {
  struct stat status;
  // lstat() does not follow links, so a link whose target is gone still counts as present.
  return ::lstat(path.c_str(), &status) == 0;
}

Result<std::vector<std::string>> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  if (error) return systemFailure("open", folder, error.value());
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) return systemFailure("read", folder, error.value());
    // The entry's own type, not its target's: a link to a folder is then refused below, not
    // skipped as a folder.
    const fs::file_status status = walk->symlink_status(error);
    if (error) return systemFailure("stat", walk->path().string(), error.value());
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return fixedFailure("open", walk->path().string(), "not a regular file");
    }
    files.push_back(walk->path().lexically_relative(folder).generic_string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // surfaces here.
  if (error) return systemFailure("read", folder, error.value());
  return files;
}

Result<std::vector<std::string>> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!pathExists(folder)) return names;
  std::error_code error;
  for (fs::directory_iterator walk(folder, error), end; !error && walk != end;
       walk.increment(error)) {
    names.push_back(walk->path().filename().string());
  }
  if (error) return systemFailure("read", folder, error.value());
  return names;
}

}  // namespace publisher
