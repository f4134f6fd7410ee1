#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/file_result.h"
#include "core/write_target.h"

namespace lumacap {

// Replaces a file as a whole or not at all: the bytes go to a temporary file
// beside the target, which is flushed to disk and renamed over the target only
// when every byte was written. Until Commit succeeds the target is untouched,
// and a writer that is destroyed or discarded removes its temporary file.
//
// The temporary file is named "." + the target's name + ".tmp" + the writer's
// process id + "-" + a random number, so that nobody can make that name
// first, and it is locked while it is open. Opening a writer removes the
// temporary files that writers of the same target left behind when they were
// killed: ours (this user's), unlocked, and their process gone or a minute
// untouched.
//
// The target is found as WriteTarget describes: a link is followed only when
// it belongs to this user or to its folder's owner, and then the file it
// leads to is replaced and the link kept.
//
// A new file is made with the permissions the caller asks for (less the
// umask); an existing target keeps its permissions and owner. A target the caller may
// not write to (read-only for this user, immutable, on a read-only mount) is
// refused even where the folder would allow the rename: a user who made a file
// read-only does not expect it replaced. A file without any write permission
// bit is read-only for every user, root included. A folder, a pipe or a
// device is refused before anything is opened ("Is a directory", "Not a
// regular file"): replacing it would replace the node, and opening a pipe
// for writing could block.
class AtomicFileWriter {
 public:
  // Bytes are collected up to about this many before each write to the file.
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 18;

  // Who may read a new file. A capture of the whole host holds other users'
  // traffic: what holds captured traffic is for its owner alone.
  enum class NewFile {
    Private,  // 0600
    Shared,   // 0666, as the umask allows
  };

  explicit AtomicFileWriter(std::size_t buffer_size = kDefaultBufferSize);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Checks the target and creates the temporary file beside it, with the
  // permissions of `access` for a new target, else with the target's own.
  FileResult Open(const std::string& target, NewFile access);

  // Whether Open would succeed, found without creating anything: the target
  // passes Open's checks and its folder may be written in. For a caller that
  // must know before it gathers what it will write.
  static FileResult Check(const std::string& target);

  // Appends bytes. After a failure further appends are dropped and Commit
  // reports the first failure.
  void Append(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= buffer_size_) Flush();
  }

  // The pending bytes, for callers that format straight into the buffer;
  // call FlushIfFull() after each piece.
  std::string& Buffer() { return buffer_; }
  void FlushIfFull() {
    if (buffer_.size() >= buffer_size_) Flush();
  }

  // Records a failure that is not an I/O error (the data to write turned out
  // to be incomplete); Commit will refuse to replace the target.
  void Fail(std::string reason);
  bool failed() const { return !result_.ok; }

  // Writes what is pending, flushes the file to disk, closes it and renames it
  // over the target. On any failure the temporary file is removed and the
  // target left as it was.
  FileResult Commit();

  // Drops the temporary file; the target stays as it was.
  void Discard();

  // The path of the temporary file while one is open (for tests).
  const std::string& temporary_path() const { return temp_path_; }

 private:
  void Flush();
  void FailWithErrno(int error);

  std::size_t buffer_size_;
  std::string buffer_;
  WriteTarget target_;
  std::string temp_name_;  // in target_'s folder
  std::string temp_path_;
  int fd_ = -1;
  FileResult result_;
};

}  // namespace lumacap
