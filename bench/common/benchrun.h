#pragma once
// What the benchmarks share: one measured run (the wall and CPU time of a click that returns
// when the operation is done, against the wire-time limit the simulator counted) and the table
// they print the runs in, the CPU time a process or its children used, and the median of rounds.

#include <QByteArray>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

//! CPU seconds this process has used, user and system.
// Without a display the benchmarks draw offscreen; the windows still do all their work.
inline void drawOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

//! CPU seconds of this process, or with RUSAGE_CHILDREN of its children that have ended.
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

//! The middle value; a shared machine's scheduling hiccups show up as single slow rounds.
inline double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Run {
    double wall = 0;   //!< seconds from the click until it returned
    double limit = 0;  //!< the wire-time limit, seconds; 0: the simulator reported none
    double cpu = 0;    //!< CPU seconds this process used meanwhile
    bool ok = false;   //!< the operation completed and left the right result

    double ratio() const { return limit > 0 ? wall / limit : 0.0; }
    double cpuShare() const { return wall > 0 ? 100.0 * cpu / wall : 0.0; }
};

//! Runs work and records its wall and CPU time in run.
template <typename Work>
void measure(Run& run, Work&& work)
{
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    work();
    run.wall = double(wall.nsecsElapsed()) / 1e9;
    run.cpu = cpuSeconds() - cpu0;
}

//! The table: a first column of the given width, then wall, limit, ratio, cpu and cpu share.
//! Each row is flushed, so a long benchmark shows its figures as they come.
class Table {
public:
    explicit Table(int firstWidth) : width_(firstWidth) {}

    void header(const char* first) const
    {
        std::printf("%-*s %9s %9s %7s %9s %6s\n", width_, first, "wall s", "limit s", "ratio",
                    "cpu s", "cpu %");
    }
    void row(const char* name, double wall, double limit, double ratio, double cpu,
             double share) const
    {
        std::printf("%-*s %9.3f %9.3f %7.3f %9.3f %6.1f\n", width_, name, wall, limit, ratio, cpu,
                    share);
        std::fflush(stdout);
    }
    void row(const char* name, const Run& run) const
    {
        row(name, run.wall, run.limit, run.ratio(), run.cpu, run.cpuShare());
    }

private:
    int width_;
};

}  // namespace bench
