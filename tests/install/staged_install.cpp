/*
 * Installs the build into a private staging folder and lets tests inspect the installed files,
 * read their file capabilities and run the installed programs as an unprivileged user through
 * setpriv. The staging parent must be a folder every user can enter, on a file system where a test
 * setcap reads back unchanged; it is chosen once per process. Stage checks the tools and the
 * parent, creates the top folder with the staged root and a shared scratch folder, runs `prepare`
 * and then Install. Install saves the build folder's manifest files, runs the install chosen by
 * the layout, copies the new manifests beside the staging and restores the build folder. Uninstall
 * replays the copied manifest, and the destructor deletes the whole top folder.
 */
#include "staged_install.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lumacap::test {

namespace {

namespace fs = std::filesystem;

// Every folder from the root down to `path` may be entered by any user.
bool SearchableByAll(const fs::path& path) {
  // Walks from `path` up to the root through parent_path. For "/tmp/x" it checks "/tmp/x", "/tmp"
  // and "/". A relative path stops when parent_path becomes empty.
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    // S_IXOTH is search permission for others. A folder that cannot be stat'ed counts as not
    // searchable.
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    // The root's parent_path is the root itself, so without this break the loop would never end.
    if (p == p.root_path()) break;
  }
  return true;
}

// A folder for staging folders: searchable by all, on a file system that
// keeps file capabilities (a security extended attribute). Empty: none here.
const std::string& StagingParent() {
  // A function-local static, so the probing runs only on the first call. Later calls reuse the
  // answer, even when it is empty.
  static const std::string parent = [] {
    for (const std::string& candidate : {fs::temp_directory_path().string(),
                                         std::string("/var/tmp"), std::string(LUMACAP_BUILD_DIR)}) {
      // The unprivileged user must reach the staged programs, so every folder above the candidate
      // has to be searchable.
      if (!SearchableByAll(candidate)) continue;
      std::string probe = candidate + "/lumacap-xattr-XXXXXX";
      if (::mkdtemp(probe.data()) == nullptr) continue;
      WriteFile(probe + "/file", "");
      // The file system passes only when setcap succeeds and getcap then shows exactly the
      // capability that was set.
      const bool keeps = Run({Tool("setcap"), "cap_net_raw=ep", probe + "/file"}).exit_code == 0 &&
                         FileCapabilities(probe + "/file") == "cap_net_raw=ep";
      std::error_code ignored;
      // The probe folder is deleted whether or not the candidate passed.
      fs::remove_all(probe, ignored);
      if (keeps) return candidate;
    }
    return std::string();
  }();
  return parent;
}

}  // namespace

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline splits at '\n', so a trailing newline adds no entry. Blank lines are dropped.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement. A file that cannot be opened is
  // skipped without any error.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Cutting root.size() characters assumes each entry path starts with `root` as written. With
    // root "/a", "/a/b" becomes "/b", and a folder also gets a trailing '/'.
    tree.push_back(entry.path().string().substr(root.size()) + (entry.is_directory() ? "/" : ""));
  }
  // The directory iterator has no fixed order, so the list is sorted to make it comparable.
  std::sort(tree.begin(), tree.end());
  return tree;
}

std::string Tool(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    // access tests with the real uid. The first executable match wins, and the sbin folders are
    // searched before the bin folders.
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

gid_t CaptureGroup() {
  const group* entry = ::getgrnam("lumacap");
  // (gid_t)-1 is the sentinel that AsUnprivileged checks before adding the group.
  return entry == nullptr ? static_cast<gid_t>(-1) : entry->gr_gid;
}

std::vector<std::string> AsUnprivileged(bool member, const std::vector<std::string>& environment,
                                        const std::vector<std::string>& argv) {
  const std::string id = std::to_string(kUnprivileged);
  // Real and effective uid and gid become kUnprivileged. The supplementary groups become either
  // the capture group alone or none. Inheritable capabilities are dropped, and `env -i` clears the
  // environment before the given NAME=value pairs and the argv.
  std::vector<std::string> command = {Tool("setpriv"),
                                      "--reuid=" + id,
                                      "--regid=" + id,
                                      member && CaptureGroup() != static_cast<gid_t>(-1)
                                          ? "--groups=" + std::to_string(CaptureGroup())
                                          : std::string("--clear-groups"),
                                      "--inh-caps=-all",
                                      "--",
                                      "/usr/bin/env",
                                      "-i"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::string FileCapabilities(const std::string& path) {
  // getcap prints "PATH CAPS" (older versions "PATH = CAPS"), nothing for a
  // file without capabilities.
  const ChildProcess::Result shown = Run({Tool("getcap"), path});
  // Only the first output line is used.
  std::string caps = shown.out.substr(0, shown.out.find('\n'));
  // rfind(path, 0) is a prefix test. When getcap prints nothing for a file without capabilities,
  // the result is empty.
  if (caps.rfind(path, 0) != 0) return {};
  caps.erase(0, path.size());
  // Strips both separator styles: "p cap_net_raw=ep" and "p = cap_net_raw=ep" both give
  // "cap_net_raw=ep".
  caps.erase(0, caps.find_first_not_of(" ="));
  return caps;
}

// layout_ keeps its default, Destdir, and no `prepare` runs.
StagedInstall::StagedInstall(const std::vector<std::string>& wrapper) { Stage(wrapper, {}); }

StagedInstall::StagedInstall(Layout layout,
                             const std::function<void(const StagedInstall&)>& prepare)
    : layout_(layout) {
  Stage({}, prepare);
}

void StagedInstall::Stage(const std::vector<std::string>& wrapper,
                          const std::function<void(const StagedInstall&)>& prepare) {
  // On every early return top_ stays empty, so nothing is staged and the destructor removes
  // nothing. Callers must check problem().
  if (Tool("setcap").empty() || Tool("getcap").empty() || Tool("setpriv").empty()) {
    problem_ = "setcap, getcap or setpriv is missing (Debian packages libcap2-bin, util-linux)";
    return;
  }
  if (StagingParent().empty()) {
    problem_ = "no folder that every user may enter keeps file capabilities here";
    return;
  }
  std::string top = StagingParent() + "/lumacap-install-XXXXXX";
  // mkdtemp writes the real name into `top` in place.
  if (::mkdtemp(top.data()) == nullptr) {
    problem_ = "cannot make a staging folder";
    return;
  }
  top_ = top;
  root_ = top_ + "/stage";
  fs::create_directory(root_);
  fs::create_directory(Scratch());
  // Mode 0755 on the top folder lets other users pass through to the stage and the scratch folder.
  fs::permissions(top_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Mode 1777 lets anyone write in scratch. The sticky bit keeps users from deleting each other's
  // files.
  fs::permissions(Scratch(), fs::perms::all | fs::perms::sticky_bit);
  // `prepare` sees the folders already made but nothing installed yet.
  if (prepare) prepare(*this);
  Install(wrapper);
}

StagedInstall::~StagedInstall() {
  std::error_code ignored;
  if (!top_.empty()) fs::remove_all(top_, ignored);
}

void StagedInstall::Install(const std::vector<std::string>& wrapper) {
  // The install writes its manifest and the folders it created into the
  // build folder, where `make uninstall` reads them: keep those of a real
  // install, take ours aside.
  struct Kept {
    std::string path;
    bool existed;
    std::string text;
  };
  std::vector<Kept> kept;
  for (const char* name : {"/install_manifest.txt", "/install_folders.txt"}) {
    const std::string path = std::string(LUMACAP_BUILD_DIR) + name;
    // An existing empty file and a missing file are told apart by `existed`, not by the text.
    kept.push_back({path, fs::exists(path), fs::exists(path) ? ReadFile(path) : std::string()});
  }

  std::vector<std::string> command = wrapper;
  switch (layout_) {
    case Layout::Destdir:
      // The files land in root_ + kPrefix, because DESTDIR is put in front of the "/usr/local"
      // prefix.
      command.insert(command.end(), {"/usr/bin/env", "DESTDIR=" + root_, LUMACAP_CMAKE, "--install",
                                     LUMACAP_BUILD_DIR, "--prefix", kPrefix});
      break;
    case Layout::Prefix:
      // `env -u` drops any inherited DESTDIR, so the prefix alone places the files under root_ +
      // kPrefix.
      command.insert(command.end(), {"/usr/bin/env", "-u", "DESTDIR", LUMACAP_CMAKE, "--install",
                                     LUMACAP_BUILD_DIR, "--prefix", root_ + kPrefix});
      break;
    case Layout::MakeInstall:
      command.insert(command.end(),
                     {Tool("make").empty() ? "/usr/bin/make" : Tool("make"), "--no-print-directory",
                      "-C", LUMACAP_SOURCE_DIR, "install", "BUILD=" LUMACAP_BUILD_DIR, "JOBS=2",
                      "DESTDIR=" + root_, std::string("PREFIX=") + kPrefix});
      break;
  }
  result_ = Run(command, 300);

  for (const Kept& each : kept) {
    // The copies keep the base name, so the manifest ends up at top_/install_manifest.txt, which
    // is what Manifest() returns. The copy is made even when the install failed.
    const std::string copy = top_ + each.path.substr(each.path.rfind('/'));
    WriteFile(copy, ReadFile(each.path));
    // The build folder is left as it was: an earlier file gets its old text back, and a file the
    // install created is removed.
    if (each.existed) {
      WriteFile(each.path, each.text);
    } else {
      std::error_code ignored;
      fs::remove(each.path, ignored);
    }
  }
}

ChildProcess::Result StagedInstall::Uninstall() const {
  // With the Prefix layout the manifest paths already contain root_, so DESTDIR stays empty. The
  // other layouts recorded paths under kPrefix that need root_ in front.
  return Run({"/usr/bin/env", "DESTDIR=" + (layout_ == Layout::Prefix ? std::string() : root_),
              LUMACAP_CMAKE, "-DMANIFEST=" + Manifest(), "-P",
              LUMACAP_SOURCE_DIR "/cmake/uninstall.cmake"});
}

std::string StagedInstall::Bin(const std::string& name) const {
  // For example, Bin("x") gives root_ + "/usr/local/" + LUMACAP_BINDIR + "/x".
  return root_ + kPrefix + "/" LUMACAP_BINDIR "/" + name;
}

std::string StagedInstall::Data(const std::string& relative) const {
  return root_ + kPrefix + "/" LUMACAP_DATADIR "/" + relative;
}

std::vector<std::string> StagedInstall::ManifestFiles() const {
  return Lines(ReadFile(Manifest()));
}

std::vector<std::string> StagedInstall::FilesWithCapabilities() const {
  // One line per file that holds any: "PATH CAPS" (or "PATH = CAPS").
  std::vector<std::string> found;
  // getcap -r lists every file under the stage that has capabilities.
  for (std::string line : Lines(Run({Tool("getcap"), "-r", root_}).out)) {
    const std::size_t gap = line.find(' ');
    // A line without a space has no capability part and is skipped.
    if (gap == std::string::npos) continue;
    // The output is normalized to a single space: "p = cap_net_raw=ep" becomes "p cap_net_raw=ep".
    const std::size_t caps = line.find_first_not_of(" =", gap);
    found.push_back(line.substr(0, gap) + " " +
                    line.substr(caps == std::string::npos ? gap : caps));
  }
  return found;
}

}  // namespace lumacap::test
