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

  // handler takes the method's request record and returns its reply record, as Reply,
  // Result<Reply> or, for an Empty reply, Status; anything else does not compile. A JSON
  // argument that does not fit the request is an error reply; absent fields are zero values.
  template <class Req, class Rep, class F>
  Status Register(const Method<Req, Rep>& method, F handler) {
    static_assert(std::is_invocable_v<F&, const Req&>, "the handler does not take the method's request");
    using Ret = std::invoke_result_t<F&, const Req&>;
    static_assert(std::is_same_v<Ret, Rep> || std::is_same_v<Ret, Outcome<Rep>> || std::is_same_v<Ret, Result<Rep>>,
                  "the handler does not return the method's reply");
    std::string name(method.Name);
    return RegisterRaw(name, [h = std::move(handler), name](const nlohmann::json& in) -> Result<nlohmann::json> {
      Req arg{};
      if constexpr (std::is_same_v<Req, nlohmann::json>) {
        arg = in;  // free-form input, read by the handler itself
      } else if (!in.is_null()) {
        auto decoded = DecodeRecord<Req>(in, "rpc: cannot decode argument of " + name);
        if (!decoded) return fail(decoded.error());
        arg = std::move(*decoded);
      }
      Ret r = h(static_cast<const Req&>(arg));
      if constexpr (std::is_same_v<Ret, Rep>) {
        return nlohmann::json(r);
      } else if constexpr (std::is_same_v<Ret, Status>) {
        if (!r) return fail(r.error());
        return nlohmann::json::object();
      } else {
        if (!r) return fail(r.error());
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
