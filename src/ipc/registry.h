#pragma once
// The service's method table: "Ipc." + name -> handler, with call counts for the status page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "ipc/methods.h"
#include "ipc/record_decode.h"

namespace ombrix::ipc {

// Takes the decoded argument, returns the reply. Runs concurrently with any other handler.
using Handler = std::function<Result<nlohmann::json>(const nlohmann::json&)>;

struct MethodStats {
  std::string Method;  // full name, "Ipc.GetAgent"
  uint64_t Calls = 0;
};

class Registry {
 public:
  explicit Registry(std::string service = kServiceName) : service_(std::move(service)) {}

  // name without the service prefix ("GetAgent"). Registering a name twice is an error.
  Status RegisterRaw(const std::string& name, Handler handler);

  // handler: Result<Reply>(const Arg&) or Status(const Arg&) (an empty reply record).
  // A JSON argument that does not fit Arg is an error reply; absent fields are zero values.
  template <class Arg, class F>
  Status Register(const std::string& name, F handler) {
    using Ret = std::invoke_result_t<F&, const Arg&>;
    return RegisterRaw(name, [h = std::move(handler), name](const nlohmann::json& in) -> Result<nlohmann::json> {
      Arg arg{};
      if constexpr (std::is_same_v<Arg, nlohmann::json>) {
        arg = in;  // free-form input, read by the handler itself
      } else if (!in.is_null()) {
        auto decoded = DecodeRecord<Arg>(in, "rpc: cannot decode argument of " + name);
        if (!decoded) return fail(decoded.error());
        arg = std::move(*decoded);
      }
      Ret r = h(static_cast<const Arg&>(arg));
      if (!r) return fail(r.error());
      if constexpr (std::is_void_v<typename Ret::value_type>) {
        return nlohmann::json::object();
      } else {
        return nlohmann::json(*r);
      }
    });
  }

  // Dispatches a full method name; the unknown ones answer as "rpc: can't find method Ipc.Foo".
  Result<nlohmann::json> Dispatch(const std::string& method, const nlohmann::json& arg) const;
  bool Has(const std::string& method) const;
  // Sorted by name.
  std::vector<MethodStats> Methods() const;
  const std::string& service() const { return service_; }

 private:
  struct Entry {
    Handler handler;
    std::unique_ptr<std::atomic<uint64_t>> calls;
  };
  Result<const Entry*> find(const std::string& method) const;

  std::string service_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Entry> methods_;
};

}  // namespace ombrix::ipc
