/*
 * Shows one device's build either as a bar that keeps rewriting its own terminal line or, in the
 * Lines style, as a single result line. Begin stores the step and title that Draw and End print,
 * Update moves the fraction, and End writes the outcome. While barShown_ is set an unfinished bar
 * occupies the line, so End, Note and Finish clear it before other text goes there.
 */
#include "host/cli/Progress.h"

#include <algorithm>

#include "host/platform/System.h"

namespace host::cli {

Progress::Style Progress::StyleFor(std::FILE* stream, bool quiet) {
    if (quiet) return Style::Silent;
    return platform::IsTerminal(stream) ? Style::Bar : Style::Lines;
}

int Progress::Columns() const { return platform::TerminalColumns(out_); }

void Progress::Begin(int index, int count, const std::string& title) {
    index_ = index;
    count_ = count;
    title_ = title;
    fraction_ = 0.0;
    drawnPermille_ = -1;
    if (style_ == Style::Bar) Draw(true);
}

void Progress::Update(int done, int total) {
    if (total <= 0) return;
    // Devices report the row they start or finish; count the report itself
    // as done so that the last one reaches the end of the bar.
    fraction_ = std::clamp(static_cast<double>(done + 1) / total, 0.0, 1.0);
    if (style_ == Style::Bar) Draw(false);
}

void Progress::Draw(bool force) {
    int permille = static_cast<int>(fraction_ * 1000.0);
    auto now = std::chrono::steady_clock::now();
    // Redraw at most every 50 ms, and only when something changed.
    if (!force && (permille == drawnPermille_ || now - lastDraw_ < std::chrono::milliseconds(50)))
        return;
    lastDraw_ = now;
    drawnPermille_ = permille;
    char head[32];
    std::snprintf(head, sizeof head, "[%d/%d] ", index_, count_);
    // One column stays free, so that a full line does not wrap and "\r" still returns to its
    // start.
    int columns = Columns() - 1;
    int barWidth = std::clamp(columns / 3, 10, 40);
    // The 8 covers " [", "] " and "100%". With 80 columns and the head "[3/12] " the bar gets 26,
    // and 79 - 7 - 26 - 8 leaves 38 for the title.
    int titleWidth = std::max(8, columns - static_cast<int>(std::string(head).size()) - barWidth - 8);
    std::string title = title_.size() > static_cast<size_t>(titleWidth)
                            ? title_.substr(0, static_cast<size_t>(titleWidth - 1)) + "~"
                            : title_;
    int filled = static_cast<int>(fraction_ * barWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(barWidth - filled), '-');
    std::fprintf(out_, "\r%s%-*s [%s] %3d%%", head, titleWidth, title.c_str(), bar.c_str(),
                 permille / 10);
    std::fflush(out_);
    barShown_ = true;
}

void Progress::End(const std::string& outcome, double seconds) {
    if (style_ == Style::Silent) return;
    if (style_ == Style::Bar && barShown_) std::fputs(platform::ClearLine(), out_);
    barShown_ = false;
    std::fprintf(out_, "[%d/%d] %s: %s (%.3f s)\n", index_, count_, title_.c_str(), outcome.c_str(),
                 seconds);
    std::fflush(out_);
}

void Progress::Note(const std::string& text) {
    if (style_ == Style::Silent) return;
    if (style_ == Style::Bar && barShown_) std::fputs(platform::ClearLine(), out_);
    barShown_ = false;
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

// Calling this again is harmless, as the flag is down by then; the destructor relies on that.
void Progress::Finish() {
    if (style_ == Style::Bar && barShown_) {
        std::fputs(platform::ClearLine(), out_);
        std::fflush(out_);
    }
    barShown_ = false;
}

}  // namespace host::cli
