#include "core/shared_library.h"

#include <dlfcn.h>

namespace ombrix {
namespace {

std::string loaderError() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

Result<SharedLibrary> SharedLibrary::Open(const std::string& name) {
  // Local: two libraries loaded this way never see each other's symbols.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(loaderError());
  return SharedLibrary(handle);
}

Result<void*> SharedLibrary::lookup(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) return fail(loaderError());
  return address;
}

}  // namespace ombrix
