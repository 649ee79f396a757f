#pragma once
// The two machine-readable forms of `ls -o`: JSON Lines, and a stream of YAML documents.
#include <nlohmann/json.hpp>

#include "cli/buffered_writer.h"
#include "core/error.h"

namespace ombrix::cli {

// One compact JSON object per line; "<", ">" and "&" are written as they are.
class JsonLinesEncoder {
 public:
  explicit JsonLinesEncoder(BufferedWriter& out) : out_(out) {}
  Status Encode(const nlohmann::ordered_json& doc);

 private:
  BufferedWriter& out_;
};

// One block-style YAML document per record, indented by two spaces, each after the first
// opened with "---".
class YamlStreamEncoder {
 public:
  explicit YamlStreamEncoder(BufferedWriter& out) : out_(out) {}
  Status Encode(const nlohmann::ordered_json& doc);
  // Ends the stream; nothing may be encoded afterwards.
  Status Close();

 private:
  BufferedWriter& out_;
  bool started_ = false;
  bool closed_ = false;
};

// Text that a YAML reader would take for a number, boolean, null or date when written plain.
bool yamlReadsAsNonString(const std::string& text);

}  // namespace ombrix::cli
