// Reading the device table (see Table.h).
#include "Table.h"

#include <fstream>
#include <set>
#include <sstream>

namespace hxdevicetable {

namespace {

// Turns the table's text into entries, kept in file order. ReadTable splits each line at white
// space, has IsClassName and IsHeaderName check the first two fields, and resolves the third
// through IsAbsolute and FolderOf. It stops at the first bad line, leaving in the list the entries
// read before it, so the result counts only when it returns true.
bool IsIdentifier(const std::string& text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// "Name" or "space::Name", each part an identifier.
bool IsClassName(const std::string& text) {
    // For "a::B" the first pass checks "a", moves begin to 3 and the second checks "B". "::B" and
    // "a::" each leave an empty part, which IsIdentifier refuses.
    std::size_t begin = 0;
    while (true) {
        const std::size_t colons = text.find("::", begin);
        if (!IsIdentifier(text.substr(begin, colons == std::string::npos ? std::string::npos : colons - begin)))
            return false;
        if (colons == std::string::npos) return true;
        begin = colons + 2;
    }
}

// Something #include "..." can name: no quote, no backslash, no control
// character.
bool IsHeaderName(const std::string& text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and names with
    // UTF-8 letters would be refused.
    for (char c : text)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return !text.empty();
}

bool IsAbsolute(const std::string& path) {
    return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReadTable(const std::string& path, std::vector<Entry>& entries, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    entries.clear();
    std::set<std::string> seen;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        const std::string where = path + ":" + std::to_string(line) + ": ";
        std::istringstream fields(text);
        std::vector<std::string> field;
        for (std::string f; fields >> f;) field.push_back(f);
        // A word read by >> is never empty, so its first character exists. An indented '#' starts
        // a comment too.
        if (field.empty() || field[0][0] == '#') continue;
        if (field.size() != 3) {
            error = where + "expected three fields (class, header, icon), found " + std::to_string(field.size());
            return false;
        }
        if (!IsClassName(field[0])) {
            error = where + "\"" + field[0] + "\" is not a class name";
            return false;
        }
        if (!IsHeaderName(field[1])) {
            error = where + "\"" + field[1] + "\" cannot be named by #include";
            return false;
        }
        if (!seen.insert(field[0]).second) {
            error = where + field[0] + " is listed twice";
            return false;
        }
        Entry entry;
        entry.className = field[0];
        entry.header = field[1];
        // The folder keeps its separator, so the parts simply join: "icons/a.icon" in
        // "kit/devices.txt" becomes "kit/icons/a.icon".
        entry.icon = IsAbsolute(field[2]) ? field[2] : FolderOf(path) + field[2];
        entry.line = line;
        entries.push_back(entry);
    }
    if (entries.empty()) {
        error = path + ": lists no device type";
        return false;
    }
    return true;
}

}  // namespace hxdevicetable
