// The files made from a device table: the C++ table the plug-in's exports
// compile, the toolbar bitmap (one 32 x 32 cell per entry, 24 bits) as a
// bitmap file, as a resource script naming it "IDB_TOOLBAR_GFX" and as a
// source file that ELF builds carry in the section ".toolbar_gfx", and a
// dependency file for the build tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Table.h"

namespace hxdevicetable {

// BITMAPINFOHEADER (width 32 x cells, height +32, BI_RGB, no palette) and
// the pixels, rows bottom-up, cell i from cells[i] (grey levels, rows top
// down, as DrawCell gives them).
std::vector<uint8_t> BitmapInfo(const std::vector<std::vector<uint8_t>>& cells);

// The bitmap file: BITMAPFILEHEADER, then `info`.
std::string BitmapFile(const std::vector<uint8_t>& info);
// `info` as a byte array in ".toolbar_gfx" (ELF builds only).
std::string BitmapSource(const std::vector<uint8_t>& info, std::size_t cells);
// The resource script taking "toolbar.bmp" beside it as "IDB_TOOLBAR_GFX".
std::string ResourceScript();
// hxplugin::kDeviceTable with one hxkit::EntryOf<Class>() per entry, after
// the #include of every entry's header.
std::string TableHeader(const std::vector<Entry>& entries, const std::string& tablePath);
// A make rule: `target` depends on every one of `inputs`.
std::string DependencyFile(const std::string& target, const std::vector<std::string>& inputs);

}  // namespace hxdevicetable
