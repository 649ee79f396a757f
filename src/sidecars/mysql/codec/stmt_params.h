#pragma once
// Parameters of COM_STMT_EXECUTE: null bitmap, declared types and binary values.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sidecars/mysql/codec/protocol.h"
#include "sidecars/mysql/codec/value.h"

namespace ombrix::sidecars::mysql {

// data: the payload after the statement id, flags and iteration count. boundTypes holds the
// types the client bound last and is replaced when it binds anew; parameters sent as long
// data carry no value here and take the collected bytes.
SqlResult<std::vector<Param>> decodeExecuteParams(std::string_view data, std::uint16_t paramCount,
                                                  std::vector<std::uint16_t>& boundTypes,
                                                  const std::map<std::uint16_t, std::string>& longData);

SqlError incorrectArguments(std::string_view command);

}  // namespace ombrix::sidecars::mysql
