#pragma once
// Log lines held back on one thread while it works on one file of a run that
// handles several files at once, so that the run can write them afterwards in
// file order. While a DeferredLog lives on a thread, log_or_defer on that
// thread keeps the line (with the sink it was meant for) instead of writing it.
#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace tidyfold {

class DeferredLog {
public:
    using Sink = std::function<void(const QString &text, const QString &color)>;
    struct Line {
        Sink sink;
        QString text;
        QString color;
    };

    DeferredLog() : m_outer(current()) { current() = this; }
    ~DeferredLog() { current() = m_outer; }
    DeferredLog(const DeferredLog &) = delete;
    DeferredLog &operator=(const DeferredLog &) = delete;

    std::vector<Line> take() { return std::exchange(m_lines, {}); }

    // Writes the held lines, in the order they came.
    static void replay(const std::vector<Line> &lines)
    {
        for (const Line &line : lines)
            if (line.sink)
                line.sink(line.text, line.color);
    }

    // Writes the line to `sink`, or keeps it when a DeferredLog is active on
    // this thread.
    static void log_or_defer(const Sink &sink, const QString &text, const QString &color)
    {
        if (!sink)
            return;
        if (DeferredLog *active = current())
            active->m_lines.push_back({sink, text, color});
        else
            sink(text, color);
    }

private:
    static DeferredLog *&current()
    {
        thread_local DeferredLog *active = nullptr;
        return active;
    }

    DeferredLog *m_outer;
    std::vector<Line> m_lines;
};

}  // namespace tidyfold
