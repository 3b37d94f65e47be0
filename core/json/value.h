#pragma once
// JSON value trees. Objects keep their keys in ascending byte order
// (std::map over std::string compares bytes as unsigned char).

#include <nlohmann/json.hpp>

namespace tonvik::json {

using Value = nlohmann::json;

}  // namespace tonvik::json
