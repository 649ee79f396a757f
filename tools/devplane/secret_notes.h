#pragma once
// Test runs search their logs and outputs for every secret the control plane holds or hands
// out. With OMBRIX_TEST_ARTIFACTS set, each one is appended to <that folder>/secrets/devplane.txt
// ("label<TAB>value" lines; a PEM key by the lines of its body); otherwise nothing happens.
#include <string_view>

#include "devplane/state.h"

namespace ombrix::devplane {

void noteSecret(std::string_view label, std::string_view value);
// Tokens, API keys, database passwords and keys of a state.
void noteSecrets(const State& state);

}  // namespace ombrix::devplane
