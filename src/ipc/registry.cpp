/*
 * Keeps one service's methods in a map and runs them by full name with a JSON argument.
 * Registration holds the lock exclusively and lookups share it; the lock is released before a
 * handler runs, so a slow handler holds up neither lookups nor other calls.
 */
#include "ipc/registry.h"

#include <mutex>

namespace ombrix::ipc {

Status Registry::RegisterRaw(const std::string& name, Handler handler) {
  // find splits at the last dot, so a method "A.B" would be sought under service "Ipc.A" and never
  // be reached.
  if (name.empty() || name.find('.') != std::string::npos) return fail("rpc: invalid method name \"" + name + "\"");
  if (!handler) return fail("rpc: no handler for " + name);
  std::unique_lock lock(mu_);
  auto [it, inserted] = methods_.try_emplace(service_ + "." + name);
  if (!inserted) return fail("rpc: method already defined: " + service_ + "." + name);
  it->second.handler = std::move(handler);
  it->second.calls = std::make_unique<std::atomic<uint64_t>>(0);
  return {};
}

Result<const Registry::Entry*> Registry::find(const std::string& method) const {
  auto dot = method.rfind('.');
  // Rejects "Foo", ".Foo" and "Ipc.".
  if (dot == std::string::npos || dot == 0 || dot + 1 == method.size())
    return fail("rpc: service/method request ill-formed: " + method);
  if (method.compare(0, dot, service_) != 0) return fail("rpc: can't find service " + method);
  std::shared_lock lock(mu_);
  auto it = methods_.find(method);
  if (it == methods_.end()) return fail("rpc: can't find method " + method);
  // The pointer stays valid without the lock: map nodes do not move on insertion, and no method
  // erases one.
  return &it->second;
}

bool Registry::Has(const std::string& method) const { return find(method).has_value(); }

Result<nlohmann::json> Registry::Dispatch(const std::string& method, const nlohmann::json& arg) const {
  // Names that are not found return here and are not counted.
  auto entry = find(method);
  if (!entry) return fail(entry.error());
  (*entry)->calls->fetch_add(1, std::memory_order_relaxed);
  // A throwing handler is a bug in one call, never the end of the agent.
  try {
    return (*entry)->handler(arg);
  } catch (const std::exception& e) {
    return fail(std::string("rpc: ") + method + " failed: " + e.what());
  } catch (...) {
    return fail("rpc: " + method + " failed");
  }
}

std::vector<MethodStats> Registry::Methods() const {
  std::shared_lock lock(mu_);
  std::vector<MethodStats> out;
  out.reserve(methods_.size());
  for (const auto& [name, e] : methods_) out.push_back({name, e.calls->load(std::memory_order_relaxed)});
  return out;
}

}  // namespace ombrix::ipc
