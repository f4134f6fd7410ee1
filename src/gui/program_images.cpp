/*
 * Maps the command image indexes and a few fixed resource paths to icons. Each call loads the icon
 * anew from the Qt resource system.
 */
#include "gui/program_images.h"

#include <QString>
#include <array>

namespace lumacap {

namespace {

QIcon LoadImage(const char* path) { return QIcon(QString::fromLatin1(path)); }

constexpr std::array<const char*, kMenuImageCount> kMenuImages{{
    ":/icons/exit.svg",
    ":/icons/start.svg",
    ":/icons/stop.svg",
    ":/icons/autoscroll.svg",
    ":/icons/clear.svg",
    ":/icons/filters.svg",
    ":/icons/help.svg",
    ":/icons/about.svg",
    ":/icons/export.svg",
}};

}  // namespace

QIcon ImageListMenu(int index) {
  // Indexes out of range, such as -1 or 9, give a null icon instead of reading past kMenuImages.
  if (index < 0 || index >= kMenuImageCount) return {};
  return LoadImage(kMenuImages[static_cast<std::size_t>(index)]);
}

QIcon ProgramIcon() { return LoadImage(":/lumacap.svg"); }

QIcon CompanyLogo() { return LoadImage(":/logo.svg"); }

}  // namespace lumacap
