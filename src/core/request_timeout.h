#pragma once
// The limit the agent puts on each control-plane call made for a client request or a fetch.
#include <chrono>

namespace ombrix {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{15000};

std::chrono::milliseconds RequestTimeout();
void SetRequestTimeout(std::chrono::milliseconds limit);

}  // namespace ombrix
