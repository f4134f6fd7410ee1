#pragma once

// This build installed into a staging folder the way `make install` puts it
// in place (`cmake --install BUILD --prefix /usr/local` with DESTDIR), and
// the programs found there run as an unprivileged user.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"

namespace lumacap::test {

inline constexpr char kPrefix[] = "/usr/local";
inline constexpr uid_t kUnprivileged = 65534;

// The absolute path of a system tool, searched in the usual folders; empty
// when it is not there.
std::string Tool(const std::string& name);

// The group whose members may run the capture helper; -1 when it is missing.
gid_t CaptureGroup();

// argv run as uid and gid 65534 without any capability, in an environment of
// nothing but `environment` ("NAME=value"): a member of the group lumacap
// (as a supplementary group, when the group exists) or of no group at all.
std::vector<std::string> AsUnprivileged(bool member, const std::vector<std::string>& environment,
                                        const std::vector<std::string>& argv);

// A whole file, and a file written anew.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// The lines of `text` that are not empty.
std::vector<std::string> Lines(const std::string& text);

// Every path below `root`, relative to it, folders ending in '/', sorted.
std::vector<std::string> Tree(const std::string& root);

// The capabilities of a file as getcap shows them ("cap_net_raw=ep"); empty
// when it has none.
std::string FileCapabilities(const std::string& path);

class StagedInstall {
 public:
  // How the files reach the staging folder, always under root()/usr/local:
  enum class Layout {
    Destdir,      // cmake --install with DESTDIR, as a package stages them
    Prefix,       // cmake --install with root()/usr/local as the prefix itself,
                  // as an install into a prefix of its own puts them
    MakeInstall,  // make install with DESTDIR, as the README says
  };

  // Installs this build into a fresh staging folder; `wrapper` goes before
  // the install command (to run it with less privilege).
  explicit StagedInstall(const std::vector<std::string>& wrapper = {});
  // `prepare` runs on the empty staging folder first, to put there what a
  // system already holds.
  StagedInstall(Layout layout, const std::function<void(const StagedInstall&)>& prepare = {});
  ~StagedInstall();
  StagedInstall(const StagedInstall&) = delete;
  StagedInstall& operator=(const StagedInstall&) = delete;

  // Installs again into the same folder.
  void Install(const std::vector<std::string>& wrapper = {});
  // Runs the uninstall with what the last install wrote down.
  ChildProcess::Result Uninstall() const;

  // Why there is no staging folder; empty when there is one.
  const std::string& problem() const { return problem_; }
  // The output of the last install.
  const ChildProcess::Result& result() const { return result_; }

  const std::string& root() const { return root_; }  // DESTDIR
  std::string Bin(const std::string& name) const;
  std::string Data(const std::string& relative) const;
  // A folder beside the staged tree, every user's to write in.
  std::string Scratch() const { return top_ + "/scratch"; }
  // A copy of the manifest the last install wrote, with the list of the
  // folders it created beside it.
  std::string Manifest() const { return top_ + "/install_manifest.txt"; }
  std::vector<std::string> ManifestFiles() const;
  // "path capabilities" for each file of the staged tree that holds any.
  std::vector<std::string> FilesWithCapabilities() const;

 private:
  void Stage(const std::vector<std::string>& wrapper,
             const std::function<void(const StagedInstall&)>& prepare);

  Layout layout_ = Layout::Destdir;
  std::string top_;   // everything of this staging
  std::string root_;  // what DESTDIR names
  std::string problem_;
  ChildProcess::Result result_;
};

}  // namespace lumacap::test
