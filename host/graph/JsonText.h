// JSON as text, whatever bytes its strings hold. Paths of the file system
// and names a plug-in gives need not be UTF-8, which JSON text must be:
// such text is written with U+FFFD in place of each byte that is not, and
// the caller is told, so that it can say so.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace host::graph {

// `value` as text, indented by `indent` (-1: on one line). `replaced` is set
// when some bytes were not UTF-8 and were replaced.
std::string JsonText(const nlohmann::json& value, int indent, bool& replaced);

// The warning for text written so: "WHAT holds text that is not UTF-8 ...".
std::string NotUtf8Warning(const std::string& what);

}  // namespace host::graph
