/*
 * Builds the fact rows from Linux files under a root directory, plus uname for the kernel release
 * and node name. A file that cannot be read yields empty text rather than an error, so each query
 * returns exactly one row, possibly with empty fields. Trimming DMI values is left to the code
 * that uses the rows. The helpers parse os-release, the mount table and the kernel's stat text.
 */
#include "device/linux_system_facts.h"

#include <sys/utsname.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "device/text.h"

namespace ombrix::device {
namespace {

// Relative on purpose: joining an absolute path with std::filesystem would discard the root.
constexpr const char* kDmi = "sys/class/dmi/id/";

// One os-release value: shell-style quoting and backslash escapes removed.
std::string unquote(std::string_view v) {
  std::string out;
  // Holds the quote character now open, or 0 outside quotes.
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    // Inside single quotes a backslash is ordinary text, so this test comes before the escape
    // branch.
    if (quote == '\'') {
      if (c == '\'') quote = 0; else out += c;
    } else if (c == '\\' && i + 1 < v.size()) {
      // Takes the next character literally, so \" inside double quotes adds a quote mark without
      // closing the value.
      out += v[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0; else out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> osReleaseValue(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  std::optional<std::string> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = trimSpace(line);
    if (l.empty() || l.front() == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos || trimSpace(l.substr(0, eq)) != key) continue;
    // The loop keeps going, so a later line with the same key replaces an earlier one, as it would
    // in a shell.
    found = unquote(trimSpace(l.substr(eq + 1)));
  }
  return found;
}

// Mount tables write space, tab, newline and backslash as three-digit octal escapes.
std::string unescapeMountField(std::string_view f) {
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    // Requires three characters after the backslash; a shorter tail is copied as it stands.
    if (f[i] == '\\' && i + 3 < f.size()) {
      int v = 0;
      auto [p, ec] = std::from_chars(f.data() + i + 1, f.data() + i + 4, v, 8);
      // All three characters must be octal digits. "\040" parses to 32, a space; anything else
      // keeps its backslash.
      if (ec == std::errc() && p == f.data() + i + 4) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += f[i];
  }
  return out;
}

std::string rootDevice(const std::string& mounts) {
  std::istringstream in(mounts);
  std::string device;
  // The last mount on "/" is the one in effect.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string source, target;
    // Fields are split before unescaping, because an escaped space inside a path would otherwise
    // look like a field break.
    if (fields >> source >> target && unescapeMountField(target) == "/") device = unescapeMountField(source);
  }
  return device;
}

// Finds the btime line, which gives the boot moment in whole seconds since the Unix epoch. A
// missing, malformed or non-positive value yields no time.
std::optional<std::chrono::system_clock::time_point> bootTime(const std::string& stat) {
  std::istringstream in(stat);
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    if (!l.starts_with("btime ")) continue;
    std::string_view v = trimSpace(l.substr(6));
    long long secs = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
    // The pointer check rejects trailing text, so "17x" is not taken as 17.
    if (ec != std::errc() || p != v.data() + v.size() || secs <= 0) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  }
  return std::nullopt;
}

}  // namespace

LinuxSystemFacts::LinuxSystemFacts(std::string root) : root_(std::move(root)) {}

// A missing or unreadable file gives the same empty string as an empty one; callers cannot tell
// them apart.
std::string LinuxSystemFacts::read(const std::string& relative) const {
  std::ifstream in(std::filesystem::path(root_) / relative, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return {};
  return std::move(s).str();
}

Result<std::vector<ComputerSystemRow>> LinuxSystemFacts::ComputerSystem() const {
  std::string dmi = kDmi;
  return std::vector{ComputerSystemRow{
      .Manufacturer = read(dmi + "sys_vendor"),
      .Model = read(dmi + "product_name"),
      .SystemSKUNumber = read(dmi + "product_sku"),
  }};
}

Result<std::vector<BIOSRow>> LinuxSystemFacts::BIOS() const {
  std::string dmi = kDmi;
  // Tested after trimming, so a serial of blanks or a lone newline also leads to the machine id.
  std::string serial = read(dmi + "product_serial");
  // product_serial is readable by root only; the machine id is the stable stand-in.
  if (trimSpace(serial).empty()) serial = read("etc/machine-id");
  return std::vector{BIOSRow{.SerialNumber = serial, .SMBIOSBIOSVersion = read(dmi + "bios_version")}};
}

Result<std::vector<ComputerSystemProductRow>> LinuxSystemFacts::ComputerSystemProduct() const {
  return std::vector{ComputerSystemProductRow{.UUID = read(std::string(kDmi) + "product_uuid")}};
}

Result<std::vector<OperatingSystemRow>> LinuxSystemFacts::OperatingSystem() const {
  OperatingSystemRow row;
  std::string osRelease = read("etc/os-release");
  // The copy under usr/lib is used when the one in etc is missing or empty.
  if (osRelease.empty()) osRelease = read("usr/lib/os-release");
  // Without a PRETTY_NAME line the caption stays unset, and the system version then falls back to
  // the version alone.
  row.Caption = osReleaseValue(osRelease, "PRETTY_NAME");
  row.Version = osReleaseValue(osRelease, "VERSION_ID").value_or("");
  // If uname fails, both fields stay empty and the collector applies its own fallbacks.
  if (utsname u{}; ::uname(&u) == 0) {
    row.BuildNumber = u.release;
    row.CSName = u.nodename;
  }
  // Reads this process's own view of the mounts, which can differ between mount namespaces.
  row.BootDevice = rootDevice(read("proc/self/mounts"));
  row.LastBootUpTime = bootTime(read("proc/stat"));
  return std::vector{std::move(row)};
}

}  // namespace ombrix::device
