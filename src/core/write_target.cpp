#include "core/write_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace lumacap {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

int OpenFolder(int at, const char* name) {
  int fd;
  // Retried on EINTR. With O_NOFOLLOW, a link named here fails rather than being entered.
  do {
    fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Pushes the parts of a path onto `todo`, the first part last (it is taken
// from the back). A path that ends in "/" must name a folder: a "." after it
// says so.
void PushParts(std::string_view path, std::vector<std::string>& todo) {
  // Example: "a/b/" pushes ".", "b", "a", so "a" is taken first. Empty parts such as those from
  // "//" are skipped.
  if (!path.empty() && path.back() == '/') todo.emplace_back(".");
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    if (end > begin) todo.emplace_back(path.substr(begin, end - begin));
    if (slash == std::string_view::npos) break;
    end = slash;
  }
}

bool ReadLink(int folder, const std::string& name, std::string& text) {
  text.assign(256, '\0');
  // readlinkat does not say when it truncates, so a result as long as the buffer doubles the
  // buffer and reads again, from 256 bytes up to 64 KiB.
  for (;;) {
    const ssize_t n = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (text.size() >= 1 << 16) {
      errno = ENAMETOOLONG;
      return false;
    }
    text.resize(text.size() * 2);
  }
}

// Whether `file`, in `folder`, is one another user put where we write: a
// regular file or a FIFO in a sticky folder that everyone may write in, owned
// by neither this user nor the folder's owner.
bool PlantedByAnotherUser(const struct stat& file, const struct stat& folder) {
  if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode)) return false;
  // The folder must have both the sticky bit and write permission for others.
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
  return file.st_uid != ::geteuid() && file.st_uid != folder.st_uid;
}

FileResult RefusePlanted(const struct stat& file, const std::string& path) {
  return {false, std::string("Not writing to the ") + (S_ISFIFO(file.st_mode) ? "FIFO " : "file ") +
                     path + ": it belongs to another user in a shared folder"};
}

}  // namespace

WriteTarget::~WriteTarget() { Reset(); }

void WriteTarget::Reset() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  name_.clear();
  shown_folder_.clear();
  exists_ = false;
  status_ = {};
}

FileResult WriteTarget::Resolve(const std::string& path) {
  Reset();
  FileResult result = Walk(path);
  // A failed walk leaves nothing held: the folder descriptor is closed again.
  if (!result.ok) Reset();
  return result;
}

FileResult WriteTarget::CheckOpened(const struct stat& opened) const {
  struct stat folder {};
  // Checks the opened file against the folder held since the walk.
  if (::fstat(folder_fd_, &folder) != 0) return ErrnoResult(errno);
  if (PlantedByAnotherUser(opened, folder)) return RefusePlanted(opened, shown_path());
  return {};
}

FileResult WriteTarget::Walk(const std::string& path) {
  if (path.empty()) return ErrnoResult(ENOENT);

  std::vector<std::string> todo;
  PushParts(path, todo);
  const bool absolute = path.front() == '/';
  folder_fd_ = OpenFolder(AT_FDCWD, absolute ? "/" : ".");
  if (folder_fd_ < 0) return ErrnoResult(errno);
  std::string shown = absolute ? "/" : "";
  // A path made only of slashes names "/" itself.
  if (todo.empty()) return ErrnoResult(EISDIR);  // "/" itself

  // Replaces the folder held with another one; false when it cannot be opened.
  auto enter = [this](int fd) {
    if (fd < 0) return false;
    ::close(folder_fd_);
    folder_fd_ = fd;
    return true;
  };

  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    const bool last = todo.empty();
    if (part == "." || part == "..") {
      // "." or ".." as the last part names a folder, not a file to write.
      if (last) return ErrnoResult(EISDIR);
      if (part == ".." && !enter(OpenFolder(folder_fd_, ".."))) return ErrnoResult(errno);
      if (part == "..") shown += "../";
      continue;
    }

    struct stat st {};
    if (::fstatat(folder_fd_, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      // A missing last part is accepted as a file to create, with exists_ left false.
      if (error == ENOENT && last) {
        name_ = part;
        shown_folder_ = shown;
        return {};
      }
      return ErrnoResult(error);
    }

    if (S_ISLNK(st.st_mode)) {
      struct stat folder {};
      if (::fstat(folder_fd_, &folder) != 0) return ErrnoResult(errno);
      // A link counts only when owned by this user or by the folder's owner.
      if (st.st_uid != ::geteuid() && st.st_uid != folder.st_uid) {
        return {false, "Not following the link " + shown + part + ": it belongs to another user"};
      }
      if (++links > kMaxLinks) return ErrnoResult(ELOOP);
      std::string text;
      if (!ReadLink(folder_fd_, part, text)) return ErrnoResult(errno);
      if (text.empty()) return ErrnoResult(ENOENT);
      // An absolute link restarts from "/", while a relative one goes on from the folder held.
      if (text.front() == '/') {
        if (!enter(OpenFolder(AT_FDCWD, "/"))) return ErrnoResult(errno);
        shown.assign(1, '/');
      }
      PushParts(text, todo);
      continue;
    }

    if (last) {
      struct stat folder {};
      if (::fstat(folder_fd_, &folder) != 0) return ErrnoResult(errno);
      if (PlantedByAnotherUser(st, folder)) return RefusePlanted(st, shown + part);
      name_ = part;
      shown_folder_ = shown;
      exists_ = true;
      status_ = st;
      return {};
    }
    // A part before the last must be a folder, since links are handled above.
    if (!S_ISDIR(st.st_mode)) return ErrnoResult(ENOTDIR);
    if (!enter(OpenFolder(folder_fd_, part.c_str()))) return ErrnoResult(errno);
    shown += part + "/";
  }
  return ErrnoResult(EISDIR);
}

}  // namespace lumacap
