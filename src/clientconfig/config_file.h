#pragma once
// An open kubeconfig file: read from its start, replaced whole.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace ombrix::clientconfig::kubeconfig {

// A byte source read whole.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::string> ReadAll() = 0;
};

class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<std::string> ReadAll() override { return text_; }

 private:
  std::string text_;
};

class ConfigFile : public Reader {
 public:
  // open(2) with `flags` (O_CLOEXEC added) and `mode` for a created file; a failure comes
  // back as "open PATH: reason".
  static Result<ConfigFile> Open(const std::string& path, int flags, mode_t mode = 0600);

  ConfigFile(ConfigFile&& other) noexcept;
  ConfigFile& operator=(ConfigFile&& other) noexcept;
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  ~ConfigFile();

  const std::string& Path() const { return path_; }
  Result<std::string> ReadAll() override;
  // Puts `data` in place of the file in one step, keeping its permission bits.
  Status Replace(std::string_view data);
  void Close();

 private:
  ConfigFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

}  // namespace ombrix::clientconfig::kubeconfig
