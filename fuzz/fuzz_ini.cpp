// Arbitrary bytes as a settings file: reading never crashes, the text comes
// back byte for byte, and a save followed by a load gives the same settings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/settings/ini_file.h"
#include "core/settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumacap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(text);
  if (ini.Text() != text) std::abort();  // unknown lines are kept as they were

  const ScreenMetrics screen{1920, 1080};
  const AppSettings loaded = ReadSettings(ini, screen);
  WriteSettings(ini, loaded);
  const std::string saved = ini.Text();
  IniFile again = IniFile::Parse(saved);
  if (!(ReadSettings(again, screen) == loaded)) std::abort();

  // Saving the same values once more changes nothing.
  WriteSettings(again, loaded);
  if (again.Text() != saved) std::abort();
  return 0;
}
