#pragma once
// Libraries that only some roles of the process use, loaded when first needed rather than at
// every start: the dynamic loader's work for them is paid by the processes that call them.
#include <string>

#include "core/error.h"

namespace ombrix {

class SharedLibrary {
 public:
  // `name` is a path, or a file name the dynamic loader searches for. Every symbol is bound at
  // once, so a missing one fails here. Never unloaded: what it made may live until the process ends.
  static Result<SharedLibrary> Open(const std::string& name);

  // Opens `library` and fills a table of its functions: `fill(table, bind)` calls
  // bind(table.member, "symbol") for each member. Fails on the first symbol that is missing.
  template <class Table, class Fill>
  static Result<Table> LoadTable(const std::string& library, Fill fill) {
    auto lib = Open(library);
    if (!lib) return fail(lib.error());
    Table table{};
    Status st;
    fill(table, [&](auto& to, const char* symbol) {
      if (st) st = lib->Bind(to, symbol);
    });
    if (!st) return fail(st.error());
    return table;
  }

  // Sets `to` to the address of `name`, typed as the caller declares it.
  template <class T>
  Status Bind(T*& to, const char* name) const {
    auto address = lookup(name);
    if (!address) return fail(address.error());
    to = reinterpret_cast<T*>(*address);
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*> lookup(const char* name) const;

  void* handle_;
};

}  // namespace ombrix
