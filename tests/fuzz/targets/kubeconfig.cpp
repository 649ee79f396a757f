// kubeconfig files as the user may have written them: read, rendered, saved and read again,
// then a resource configured into and removed from the file.
#include <fcntl.h>

#include <cstdint>
#include <string>

#include "check.h"
#include "clientconfig/config_file.h"
#include "clientconfig/kubeconfig.h"
#include "clientconfig/kubernetes.h"
#include "scratch_dir.h"

namespace {

using namespace ombrix;
using namespace ombrix::clientconfig;

constexpr const char* kHost = "cluster-a.connector.example:443";
constexpr const char* kName = "cluster-a";

void renderAndSave(const kubeconfig::KubeConfig& k, const std::string& path) {
  std::string text = k.Render();
  kubeconfig::StringReader again(text);
  auto k2 = kubeconfig::NewKubeConfigFromReader(again);
  FUZZ_CHECK(k2.has_value(), "a rendered kubeconfig reads back");
  FUZZ_CHECK(k2->Render() == text, "rendering a read-back kubeconfig gives the same text");

  auto file = kubeconfig::ConfigFile::Open(path, O_RDWR | O_CREAT);
  FUZZ_CHECK(file.has_value(), "the scratch file opens");
  FUZZ_CHECK(k.Save(*file).has_value(), "a kubeconfig saves");
  // The file was replaced by another: read it anew.
  auto reopened = kubeconfig::ConfigFile::Open(path, O_RDONLY);
  FUZZ_CHECK(reopened.has_value(), "the saved file opens");
  auto saved = reopened->ReadAll();
  FUZZ_CHECK(saved && *saved == text, "the saved file holds the rendered text");
}

void configureAndRemove(const std::string& path, std::string_view original) {
  fuzz::writeFile(path, original);
  if (!kubernetes::ConfigureResource(path, kHost, kName)) return;
  auto check = kubernetes::CheckConfigured(path, kHost, kName);
  FUZZ_CHECK(check.Configured && check.IsCurrentContext, "a configured resource is found, as the current context");
  auto removed = kubernetes::UnconfigureResource(path, kHost, kName);
  // Duplicate entries of the user's own may remain: only the first of each name is ours.
  FUZZ_CHECK(removed.has_value(), "a configured resource can be removed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kubeconfig::StringReader reader(text);
  auto k = kubeconfig::NewKubeConfigFromReader(reader);
  if (!k) return 0;
  const std::string path = fuzz::scratchDir() + "/config";
  renderAndSave(*k, path);
  configureAndRemove(path, text);
  return 0;
}
