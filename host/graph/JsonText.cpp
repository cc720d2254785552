/*
 * Turns JSON into text with a strict dump first, and dumps again with the replacing error handler
 * only when the strict one throws over invalid UTF-8.
 */
#include "host/graph/JsonText.h"

namespace host::graph {

std::string JsonText(const nlohmann::json& value, int indent, bool& replaced) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::type_error&) {
        // Set only here and not cleared on success, so callers start it at false.
        replaced = true;
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

std::string NotUtf8Warning(const std::string& what) {
    return what + " holds text that is not UTF-8 (a path or a name): U+FFFD stands in each byte that is not";
}

}  // namespace host::graph
