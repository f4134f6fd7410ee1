// A Qt plugin such as anyone may plant for a program through QT_PLUGIN_PATH
// and QT_QPA_GENERIC_PLUGINS. Once loaded it writes the CapEff and CapPrm
// lines of /proc/self/status to the file named by LUMACAP_CAPS_PROBE_FILE:
// the privileges a planted plugin's code would run with.

#include <QGenericPlugin>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void WriteCapabilities() {
  const char* target = std::getenv("LUMACAP_CAPS_PROBE_FILE");
  if (target == nullptr || target[0] == '\0') return;
  std::string lines;
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "CapEff:", 7) == 0 || std::strncmp(line, "CapPrm:", 7) == 0) {
        lines += line;
      }
    }
    std::fclose(status);
  }
  // Written whole, then renamed: the test never reads half a file.
  const std::string temporary = std::string(target) + ".part";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) return;
  const bool written = std::fputs(lines.c_str(), out) >= 0;
  if (std::fclose(out) == 0 && written) std::rename(temporary.c_str(), target);
}

// Runs as the library is loaded, before Qt asks the plugin for anything.
const bool kWrittenOnLoad = (WriteCapabilities(), true);

}  // namespace

class CapsProbePlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "caps_probe_plugin.json")

 public:
  QObject* create(const QString&, const QString&) override {
    WriteCapabilities();
    return nullptr;
  }
};

#include "caps_probe_plugin.moc"
