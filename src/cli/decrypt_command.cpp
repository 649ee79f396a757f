/*
 * Turns one sealed text from the --ciphertext flag back into plaintext. The text is split at its
 * colons; KMS first unwraps the data key it carries, and that key then opens the value locally.
 * The KMS key id and region come either from the text itself or from the flags, depending on the
 * number of fields.
 */
#include <openssl/crypto.h>

#include "cli/commands.h"
#include "cli/encrypted_value.h"
#include "cli/kms.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/split.h"

namespace ombrix::cli {
namespace {

constexpr std::string_view kMarker = "ombrixencrypt:";

CommandStatus decrypt(Context& c) {
  const std::string ciphertext = c.String("ciphertext");
  if (!ciphertext.starts_with(kMarker)) {
    c.err() << "The ciphertext is not encrypted with the Ombrix Connector. Please use the --ciphertext flag to provide "
               "the ciphertext."
            << std::endl;
    return fail("invalid ciphertext");
  }
  auto fields = splitAt(ciphertext, ':');
  // Field 0 is the marker, 1 the sealed value and 2 the wrapped data key; the longer form adds key
  // id and region as 3 and 4. Base64 has no colon, so the count is unambiguous.
  if (fields.size() != 3 && fields.size() != 5) {
    c.err() << "The ciphertext is not encrypted with the Ombrix Connector." << std::endl;
    return fail("invalid ciphertext");
  }

  std::string keyID, region;
  // The embedded key id and region win: --key and --region are not even read for five fields.
  if (fields.size() == 5) {
    auto k = base64Decode(fields[3], Base64Blame::Next);
    auto r = base64Decode(fields[4], Base64Blame::Next);
    if (!k || !r) return fail("invalid ciphertext");
    keyID = *k;
    region = *r;
  } else {
    keyID = c.String("key");
    if (keyID.empty()) {
      c.err() << "The AWS KMS Key Id is required. Please provide it with the --key flag." << std::endl;
      return fail("missing AWS KMS Key Id");
    }
    region = c.String("region");
    if (region.empty()) {
      c.err() << "The AWS KMS Key Region is required. Please provide it with the --region flag" << std::endl;
      return fail("missing AWS KMS Key region");
    }
  }

  auto encryptedKey = base64Decode(fields[2], Base64Blame::Next);
  if (!encryptedKey) {
    log::error("Error decoding the encrypted data key", encryptedKey.error());
    return fail("invalid ciphertext");
  }
  auto dataKey = DecryptDataKey(keyID, region, *encryptedKey);
  if (!dataKey) {
    log::error("Error in DecryptDataKey", dataKey.error());
    return fail(dataKey.error());
  }
  auto plaintext = Decrypt(fields[1], *dataKey);
  // Wipes the key before the result is looked at, so the failure return below is covered too.
  OPENSSL_cleanse(dataKey->data(), dataKey->size());
  if (!plaintext) {
    log::error("Error in Decrypt", plaintext.error());
    return fail(plaintext.error());
  }
  // The heading goes to the error stream, so redirected output holds just the plaintext and a
  // newline.
  c.err() << "Decrypted data:" << std::endl;
  c.out() << *plaintext << std::endl;
  return {};
}

}  // namespace

Command decryptCommand() {
  return {"decrypt",
          "Decrypt data encrypted with the Ombrix Connector",
          {
              {"ciphertext", {"c"}, FlagKind::Text, "", "The ciphertext to decrypt", true},
              {"key", {"k"}, FlagKind::Text, "", "AWS KMS Key id"},
              {"region", {"r"}, FlagKind::Text, "", "Region of the AWS KMS Key id"},
          },
          decrypt,
          {}};
}

}  // namespace ombrix::cli
