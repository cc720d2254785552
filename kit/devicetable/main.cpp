// hx_device_table: makes a plug-in's device-table sources from its device table
// (Table.h) and the icons it names (Icon.h). Runs on the build machine.
//
//   hx_device_table TABLE OUTPUT_FOLDER
//
// writes into OUTPUT_FOLDER
//   PluginDeviceTable.h  the table as C++, for the plug-in's exports
//   ToolbarBitmap.cpp    the toolbar bitmap for ELF builds (section ".toolbar_gfx")
//   toolbar.bmp          the toolbar bitmap file
//   toolbar.rc           the Windows resource script that takes toolbar.bmp
//   device-table.d       what these depend on: the table and every icon
// Exits 1, having written nothing, when the table or an icon is unsound;
// the message names the file, the line and the reason.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Icon.h"
#include "Outputs.h"
#include "Table.h"

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "hx_device_table: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace hxdevicetable;
    if (argc != 3) {
        std::fprintf(stderr, "usage: hx_device_table TABLE OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string table = argv[1];
    std::string folder = argv[2];
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';

    std::string error;
    std::vector<Entry> entries;
    if (!ReadTable(table, entries, error)) return Fail(error);
    std::vector<std::vector<uint8_t>> cells;
    std::vector<std::string> inputs{table};
    for (const Entry& entry : entries) {
        std::vector<Stroke> strokes;
        if (!ReadIcon(entry.icon, strokes, error))
            return Fail(error + " (the icon of " + entry.className + ", " + table + ":" +
                        std::to_string(entry.line) + ")");
        cells.push_back(DrawCell(strokes));
        inputs.push_back(entry.icon);
    }

    const std::vector<uint8_t> info = BitmapInfo(cells);
    const std::string files[][2] = {
        {folder + "PluginDeviceTable.h", TableHeader(entries, table)},
        {folder + "ToolbarBitmap.cpp", BitmapSource(info, cells.size())},
        {folder + "toolbar.bmp", BitmapFile(info)},
        {folder + "toolbar.rc", ResourceScript()},
        {folder + "device-table.d", DependencyFile(folder + "PluginDeviceTable.h", inputs)},
    };
    for (const auto& file : files) {
        if (!WriteFile(file[0], file[1])) {
            // Nothing half-made stays behind to look current.
            for (const auto& written : files) std::remove(written[0].c_str());
            return Fail("cannot write " + file[0]);
        }
    }
    return 0;
}
