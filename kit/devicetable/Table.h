// The device table of a plug-in: a text file with one line per device
// type, in the host's index order, each naming the device class, the header
// that declares it and the file of its toolbar icon:
//
//   # comment
//   Inverter   devices/Inverter.h   icons/inverter.icon
//
// Blank lines and lines starting with '#' are skipped. The header is written
// as an #include names it; the icon path is taken relative to the table's
// own folder unless it is absolute.
#pragma once

#include <string>
#include <vector>

namespace hxdevicetable {

struct Entry {
    std::string className;  // a C++ class name, possibly namespace-qualified
    std::string header;     // as in #include "..."
    std::string icon;       // the icon file, resolved against the table's folder
    int line = 0;           // line of the table that gave the entry
};

// Reads the table at `path`. False with `error` ("FILE:LINE: reason") for a
// file that cannot be read, a line without exactly three fields, a field that
// is not a class name or a header name, a class listed twice, or a table
// without any entry.
bool ReadTable(const std::string& path, std::vector<Entry>& entries, std::string& error);

// The folder part of `path` with its trailing separator ("" for none).
std::string FolderOf(const std::string& path);

}  // namespace hxdevicetable
