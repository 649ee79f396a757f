// SSH client configuration: the user's file and our managed file as the user may have left
// them. Untouched documents render byte for byte, every argument survives quoting, and adding
// a resource's host entry works on whatever the files hold and settles when repeated.
// Input: flags, then the user's file (its length in two bytes), entry fields, the managed file.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "check.h"
#include "clientconfig/file_text.h"
#include "clientconfig/ssh.h"
#include "clientconfig/ssh_config_document.h"
#include "fuzz_input.h"
#include "scratch_dir.h"

namespace {

using namespace ombrix;
using namespace ombrix::clientconfig::ssh;

void checkDocument(std::string_view text) {
  auto doc = SSHConfigDocument::Parse(text);
  if (!doc) return;
  FUZZ_CHECK(doc->Render() == text, "an untouched document renders byte for byte");
  (void)doc->Blocks();
  for (const auto& line : doc->Lines()) {
    if (!line.IsKeyword()) continue;
    auto args = SplitArguments(line.value);
    if (!args) continue;
    for (const auto& a : *args) {
      auto back = SplitArguments(QuoteArgument(a));
      FUZZ_CHECK(back && back->size() == 1 && back->front() == a, "a quoted argument splits back to itself");
    }
  }
}

// Resolving follows Include lines: only ones that stay inside the scratch home may run.
bool includesStayHome(std::string_view text) {
  auto doc = SSHConfigDocument::Parse(text);
  if (!doc) return false;
  for (const auto& line : doc->Lines()) {
    if (!KeywordIs(line.keyword, "Include")) continue;
    auto args = SplitArguments(line.value);
    if (!args) return false;
    for (const auto& a : *args)
      if (a.empty() || a.front() == '/' || (a.front() == '~' && !a.starts_with("~/")) ||
          a.find("..") != std::string::npos)
        return false;
  }
  return true;
}

void placeFile(const std::string& path, std::string_view content, bool present) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (present) fuzz::writeFile(path, content);
}

std::string readFile(const std::string& path) {
  auto text = clientconfig::ReadTextFile(path);
  return text && *text ? **text : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t flags = in.byte();
  std::string_view userText = in.bytes(in.u16());
  SSHConfigEntry e;
  e.ResourceName = in.piece();
  e.HostName = in.piece();
  e.Port = "2222";
  e.User = in.piece();
  e.IdentityFile = "/home/u/.ombrix/id_ed25519";
  static constexpr const char* kProviders[] = {"", "", "aws-ec2", "aws-ecs"};
  e.Provider = kProviders[(flags >> 3) & 3];
  e.ResourceHostName = in.piece();
  e.ECSTaskARN = in.piece();
  e.ECSContainerName = "app";
  e.ECSRuntimeID = "r1";
  std::string_view managedText = in.rest();

  checkDocument(userText);
  checkDocument(managedText);

  static const auto paths = SSHConfigPaths::ForHome(fuzz::scratchDir() + "/home");
  std::filesystem::create_directories(fuzz::scratchDir() + "/home/.ssh");
  std::filesystem::create_directories(fuzz::scratchDir() + "/home/.ombrix");
  placeFile(paths.UserConfig, userText, flags & 1);
  placeFile(paths.ManagedConfig, managedText, flags & 2);
  SSHConfigPaths p = paths;
  p.SystemConfig = fuzz::scratchDir() + "/no-system-config";
  // Built-in organisations resolve the user's configuration to look for a conflicting entry.
  bool resolve = (flags & 4) && includesStayHome(userText) && includesStayHome(managedText);
  std::string org = resolve ? "org_local" : "org_x";
  if (!ConfigureSSH(org, e, p)) return 0;

  std::string managed = readFile(p.ManagedConfig);
  auto doc = SSHConfigDocument::Parse(managed);
  FUZZ_CHECK(doc.has_value(), "the managed file parses after adding an entry");
  FUZZ_CHECK(doc->Render() == managed, "the managed file renders byte for byte");
  // An ECS container's entry is named after the task and the container too.
  std::string name = e.ResourceName;
  if (e.Provider == "aws-ecs") name += "-" + e.ECSTaskARN.substr(e.ECSTaskARN.rfind('/') + 1) + "-" + e.ECSContainerName;
  std::string alias = CreateOmbrixHostPattern(org, name);
  bool found = false;
  for (const auto& b : doc->Blocks())
    for (const auto& pattern : b.patterns) found |= b.kind == SSHConfigDocument::BlockKind::Host && pattern == alias;
  FUZZ_CHECK(found, "the entry's host block is in the managed file");

  std::string user = readFile(p.UserConfig);
  FUZZ_CHECK(user.find(kManagedBlockStart) != std::string::npos, "the user's file includes the managed file");
  // A block that lacked "User" gets the bare user name first and the full value the next time.
  FUZZ_CHECK(ConfigureSSH(org, e, p).has_value(), "adding the same entry again works");
  std::string second = readFile(p.ManagedConfig);
  FUZZ_CHECK(ConfigureSSH(org, e, p).has_value(), "adding the same entry a third time works");
  FUZZ_CHECK(readFile(p.ManagedConfig) == second, "adding the same entry settles after the second time");
  return 0;
}
