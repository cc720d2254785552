// What the program shows on standard error while it builds: on a terminal a
// progress bar per device that follows the devices' ReportProgress calls;
// otherwise one plain line per device (or nothing at all when quiet).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace host::cli {

class Progress {
public:
    enum class Style { Bar, Lines, Silent };

    // Bar when `stream` is a terminal, else Lines; Silent when quiet.
    static Style StyleFor(std::FILE* stream, bool quiet);

    Progress(std::FILE* stream, Style style) : out_(stream), style_(style) {}
    ~Progress() { Finish(); }

    // A device starts building: step `index` (from 1) of `count`.
    void Begin(int index, int count, const std::string& title);
    // The device reported `done` of `total`.
    void Update(int done, int total);
    // The device finished; `outcome` says how (e.g. "computed").
    void End(const std::string& outcome, double seconds);
    // A line of its own (clears the bar first).
    void Note(const std::string& text);
    void Finish();

private:
    void Draw(bool force);
    int Columns() const;

    std::FILE* out_;
    Style style_;
    int index_ = 0;
    int count_ = 0;
    std::string title_;
    double fraction_ = 0.0;
    int drawnPermille_ = -1;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace host::cli
