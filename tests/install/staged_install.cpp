#include "staged_install.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lumacap::test {

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Every folder from the root down to `path` may be entered by any user.
bool SearchableByAll(const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

// A folder for staging folders: searchable by all, on a file system that
// keeps file capabilities (a security extended attribute). Empty: none here.
const std::string& StagingParent() {
  static const std::string parent = [] {
    for (const std::string& candidate : {fs::temp_directory_path().string(),
                                         std::string("/var/tmp"), std::string(LUMACAP_BUILD_DIR)}) {
      if (!SearchableByAll(candidate)) continue;
      std::string probe = candidate + "/lumacap-xattr-XXXXXX";
      if (::mkdtemp(probe.data()) == nullptr) continue;
      WriteFile(probe + "/file", "");
      const bool keeps = Run({Tool("setcap"), "cap_net_raw=ep", probe + "/file"}).exit_code == 0 &&
                         FileCapabilities(probe + "/file") == "cap_net_raw=ep";
      std::error_code ignored;
      fs::remove_all(probe, ignored);
      if (keeps) return candidate;
    }
    return std::string();
  }();
  return parent;
}

}  // namespace

std::string Tool(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

gid_t CaptureGroup() {
  const group* entry = ::getgrnam("lumacap");
  return entry == nullptr ? static_cast<gid_t>(-1) : entry->gr_gid;
}

std::vector<std::string> AsUnprivileged(bool member, const std::vector<std::string>& environment,
                                        const std::vector<std::string>& argv) {
  const std::string id = std::to_string(kUnprivileged);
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
  std::string caps = shown.out.substr(0, shown.out.find('\n'));
  if (caps.rfind(path, 0) != 0) return {};
  caps.erase(0, path.size());
  caps.erase(0, caps.find_first_not_of(" ="));
  return caps;
}

StagedInstall::StagedInstall(const std::vector<std::string>& wrapper) {
  if (Tool("setcap").empty() || Tool("getcap").empty() || Tool("setpriv").empty()) {
    problem_ = "setcap, getcap or setpriv is missing (Debian packages libcap2-bin, util-linux)";
    return;
  }
  if (StagingParent().empty()) {
    problem_ = "no folder that every user may enter keeps file capabilities here";
    return;
  }
  std::string top = StagingParent() + "/lumacap-install-XXXXXX";
  if (::mkdtemp(top.data()) == nullptr) {
    problem_ = "cannot make a staging folder";
    return;
  }
  top_ = top;
  root_ = top_ + "/stage";
  fs::create_directory(root_);
  fs::create_directory(Scratch());
  fs::permissions(top_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(Scratch(), fs::perms::all | fs::perms::sticky_bit);
  Install(wrapper);
}

StagedInstall::~StagedInstall() {
  std::error_code ignored;
  if (!top_.empty()) fs::remove_all(top_, ignored);
}

void StagedInstall::Install(const std::vector<std::string>& wrapper) {
  // The install writes its manifest into the build folder, where `make
  // uninstall` reads it: keep the one of a real install, take ours aside.
  const std::string manifest = std::string(LUMACAP_BUILD_DIR) + "/install_manifest.txt";
  const bool had_manifest = fs::exists(manifest);
  const std::string kept = had_manifest ? ReadFile(manifest) : std::string();

  std::vector<std::string> command = wrapper;
  for (const std::string& part :
       {std::string("/usr/bin/env"), "DESTDIR=" + root_, std::string(LUMACAP_CMAKE),
        std::string("--install"), std::string(LUMACAP_BUILD_DIR), std::string("--prefix"),
        std::string(kPrefix)}) {
    command.push_back(part);
  }
  result_ = Run(command, 300);

  WriteFile(Manifest(), ReadFile(manifest));
  if (had_manifest) {
    WriteFile(manifest, kept);
  } else {
    std::error_code ignored;
    fs::remove(manifest, ignored);
  }
}

std::string StagedInstall::Bin(const std::string& name) const {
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
  for (std::string line : Lines(Run({Tool("getcap"), "-r", root_}).out)) {
    const std::size_t gap = line.find(' ');
    if (gap == std::string::npos) continue;
    const std::size_t caps = line.find_first_not_of(" =", gap);
    found.push_back(line.substr(0, gap) + " " +
                    line.substr(caps == std::string::npos ? gap : caps));
  }
  return found;
}

}  // namespace lumacap::test
