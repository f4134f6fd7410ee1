#pragma once

#include <sys/stat.h>

#include <string>

#include "core/file_result.h"

namespace lumacap {

// The file a save is about to replace, found by the rule of the kernel's
// protected_symlinks switch, applied here in every folder whether that switch
// is on or not: a symbolic link on the way is followed only when it belongs
// to this user or to the owner of the folder it is in. A link that someone
// else planted in a shared folder (/tmp, a group's folder) is refused, with
// its path named in the reason, instead of leading a save onto a file of the
// planter's choosing.
//
// A followed link stays as it is: what is replaced is the file at its end,
// in the folder that file is in.
//
// The file at the end is refused by the rule of the kernel's
// protected_regular and protected_fifos switches, applied here whether they
// are on or not: in a sticky folder that everyone may write in (/tmp), a
// regular file or a FIFO that belongs neither to this user nor to the
// folder's owner was put there by someone else, who would read what we write
// into it. The kernel applies that rule only to opens that may create the
// file; writing into an existing file or replacing it would pass.
//
// The folder is held open, so that everything done to the file afterwards
// (creating the temporary file, the rename) happens in the folder that was
// checked, whatever is renamed or relinked on the path meanwhile.
class WriteTarget {
 public:
  WriteTarget() = default;
  ~WriteTarget();
  WriteTarget(const WriteTarget&) = delete;
  WriteTarget& operator=(const WriteTarget&) = delete;

  // Walks the path. Fails with a strerror-style reason when a folder on the
  // way is missing or not a folder, when the path names a folder (ends in
  // "/", ".", ".."), when a link may not be followed, or when the file is
  // another user's in a shared folder. A final file that does not exist is
  // fine: exists() is false then.
  FileResult Resolve(const std::string& path);
  void Reset();

  // Applies Resolve's refusal of another user's file to the file a caller
  // has opened since (`opened`, its status): a file put in its place after
  // Resolve looked is refused as well.
  FileResult CheckOpened(const struct stat& opened) const;

  // The folder that holds the file (an O_PATH descriptor), or -1.
  int folder_fd() const { return folder_fd_; }
  // The file's name in that folder and the path it was reached by (for
  // messages and tests): the folder part as it was walked, then the name.
  const std::string& name() const { return name_; }
  const std::string& shown_folder() const { return shown_folder_; }
  std::string shown_path() const { return shown_folder_ + name_; }

  bool exists() const { return exists_; }
  // The file's own status (never a link's) when it exists.
  const struct stat& status() const { return status_; }

 private:
  FileResult Walk(const std::string& path);

  int folder_fd_ = -1;
  std::string name_;
  std::string shown_folder_;
  bool exists_ = false;
  struct stat status_ {};
};

}  // namespace lumacap
