#include "cli/list_encoders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <yaml-cpp/yaml.h>

namespace ombrix::cli {
namespace {

// Texts from the agent need not be valid UTF-8; what we write must be.
std::string compactJson(const nlohmann::ordered_json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emitYaml(YAML::Emitter& e, const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    e << YAML::BeginMap;
    for (const auto& [key, value] : v.items()) {
      e << YAML::Key << key << YAML::Value;
      emitYaml(e, value);
    }
    e << YAML::EndMap;
  } else if (v.is_array()) {
    e << YAML::BeginSeq;
    for (const auto& item : v) emitYaml(e, item);
    e << YAML::EndSeq;
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (yamlReadsAsNonString(s)) e << YAML::DoubleQuoted;
    e << s;
  } else if (v.is_boolean()) {
    e << v.get<bool>();
  } else if (v.is_number_integer()) {
    e << v.get<int64_t>();
  } else if (v.is_null()) {
    e << YAML::Null;
  } else {
    e << v.dump();
  }
}

}  // namespace

bool yamlReadsAsNonString(const std::string& text) {
  if (text.empty()) return true;
  // Null and boolean words of YAML 1.1 and 1.2, which readers still disagree on.
  static constexpr std::array<std::string_view, 13> kWords = {"~",   "null", "true", "false", "yes", "no", "y",
                                                              "n",   "on",   "off",  ".inf",  "-.inf", "+.inf"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(kWords.begin(), kWords.end(), lower) != kWords.end() || lower == ".nan") return true;
  // Anything that starts like a number (also dates, times and sexagesimals).
  std::string_view s = text;
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  if (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return !s.empty() && std::isdigit(static_cast<unsigned char>(s.front()));
}

Status JsonLinesEncoder::Encode(const nlohmann::ordered_json& doc) {
  return out_.Write(compactJson(doc) + "\n");
}

Status YamlStreamEncoder::Encode(const nlohmann::ordered_json& doc) {
  if (closed_) return fail("yaml: encoder closed");
  // A round trip through the JSON form mends invalid UTF-8 before it reaches the YAML text.
  auto clean = nlohmann::ordered_json::parse(compactJson(doc));
  YAML::Emitter e;
  e.SetIndent(2);
  emitYaml(e, clean);
  if (!e.good()) return fail("yaml: " + e.GetLastError());
  std::string text = started_ ? "---\n" : "";
  text += e.c_str();
  if (!text.ends_with('\n')) text += '\n';
  started_ = true;
  return out_.Write(text);
}

Status YamlStreamEncoder::Close() {
  closed_ = true;
  return {};
}

}  // namespace ombrix::cli
