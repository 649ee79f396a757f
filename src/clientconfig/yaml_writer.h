#pragma once
// Writes a YAML tree in block style the way Kubernetes tools lay out their files: mappings
// indented by two spaces, list items at the indentation of their key. A scalar keeps its
// meaning: text that read as a string stays a string (quoted where a plain form would read as
// a number, a boolean or null), and text that was written plain stays plain.
#include <string>

#include <yaml-cpp/yaml.h>

namespace ombrix::clientconfig::kubeconfig {

std::string WriteBlockYaml(const YAML::Node& root);

// A scalar node that must read back as the string `value`.
YAML::Node StringNode(const std::string& value);
// A scalar node written exactly as `text` without quotes (booleans, numbers).
YAML::Node PlainNode(const std::string& text);

}  // namespace ombrix::clientconfig::kubeconfig
