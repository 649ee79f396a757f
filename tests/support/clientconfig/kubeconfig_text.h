#pragma once
// The kubeconfig our entry for the resource "db" renders to, around the lines tests vary.
#include <string>

namespace ombrix::clientconfig::testutil {

// clusterKeys: the cluster's keys; contextKeys: the context's keys between "cluster" and
// "user"; moreArgs: exec arguments after "auth credentials"; execTail: exec keys after
// "command". Each is whole lines at its own indentation.
inline std::string kubeconfigFor_db(const std::string& clusterKeys, const std::string& contextKeys,
                                    const std::string& moreArgs, const std::string& execTail) {
  return "apiVersion: v1\n"
         "clusters:\n"
         "- cluster:\n" +
         clusterKeys +
         "  name: db\n"
         "contexts:\n"
         "- context:\n"
         "    cluster: db\n" +
         contextKeys +
         "    user: ombrix\n"
         "  name: ombrix/db\n"
         "current-context: ombrix/db\n"
         "kind: Config\n"
         "preferences: {}\n"
         "users:\n"
         "- name: ombrix\n"
         "  user:\n"
         "    exec:\n"
         "      apiVersion: client.authentication.k8s.io/v1\n"
         "      args:\n"
         "      - auth\n"
         "      - credentials\n" +
         moreArgs + "      command: ombrix\n" + execTail;
}

}  // namespace ombrix::clientconfig::testutil
