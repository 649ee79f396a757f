/*
 * Holds the one pool in a function-local static, so concurrent first callers get the same one.
 */
#include "sidecars/common/offload.h"

namespace ombrix::sidecars {

asio::thread_pool& blockingPool() {
  static asio::thread_pool pool(2);
  return pool;
}

}  // namespace ombrix::sidecars
