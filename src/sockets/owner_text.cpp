/*
 * Builds the owner texts a row shows: a process name followed by its pid, or a user name looked up
 * by uid, with the number used when no name is found.
 */
#include "sockets/owner_text.h"

#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "core/display_text.h"

namespace lumacap::sockets {

namespace {

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[20];
  // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars always has
  // room.
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

std::string ProcessOwnerText(std::string_view name, pid_t pid) {
  std::string text = DisplayText(name, kOwnerNameLimit);
  text += " (";
  AppendNumber(text, static_cast<std::uint64_t>(pid));
  text += ')';
  return text;
}

std::string UserName(std::uint32_t uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    // On ERANGE the buffer grows fourfold from 1024: 4096, 16384, 65536, 262144, then 1048576. An
    // ERANGE at 1048576 falls through and gives an empty name.
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // A uid with no entry, or any other error, gives an empty name, which UserOwnerText replaces
    // with the number.
    if (error != 0 || result == nullptr || result->pw_name == nullptr) return {};
    return result->pw_name;
  }
}

std::string UserOwnerText(std::uint32_t uid) {
  std::string text = "user ";
  const std::string name = UserName(uid);
  if (name.empty()) {
    AppendNumber(text, uid);
  } else {
    text += DisplayText(name, kOwnerNameLimit);
  }
  return text;
}

}  // namespace lumacap::sockets
