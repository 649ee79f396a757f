/*
 * Keeps secrets in a map behind a shared mutex: reads share the lock and can run side by side,
 * while set and remove take it alone.
 */
#include "auth/memory_backend.h"

#include <mutex>

namespace ombrix::auth {

Result<std::string> MemoryBackend::get(Key key) {
  std::shared_lock lock(mtx_);
  // The map's transparent comparator finds a string_view directly, with no temporary string.
  auto it = secrets_.find(key);
  if (it == secrets_.end()) return fail(std::string(kSecretNotFound));
  return it->second;
}

Status MemoryBackend::set(Key key, std::string_view value) {
  std::unique_lock lock(mtx_);
  secrets_.insert_or_assign(std::string(key), std::string(value));
  return {};
}

Status MemoryBackend::remove(Key key) {
  std::unique_lock lock(mtx_);
  if (auto it = secrets_.find(key); it != secrets_.end()) secrets_.erase(it);
  return {};
}

}  // namespace ombrix::auth
