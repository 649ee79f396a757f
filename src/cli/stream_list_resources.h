#pragma once
// `ls -o`: every listed resource written in a machine-readable form, page by page as the
// agent hands them over.
#include <ostream>
#include <string>

#include "cli/list_encoders.h"
#include "core/error.h"
#include "ipc/ipc_client.h"
#include "ipc/types.h"

namespace ombrix::cli {

inline constexpr int32_t kStreamPageSize = 100;

// format: "jsonl" or "yaml". Records written before a failure stay written.
Status streamListResources(ipc::Ipc& client, const std::string& format, std::ostream& out);

Status encodeResource(const std::string& format, JsonLinesEncoder& json, YamlStreamEncoder& yaml,
                      const ipc::Resource& resource);

}  // namespace ombrix::cli
