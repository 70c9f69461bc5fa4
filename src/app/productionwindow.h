#pragma once
// The "Production" window: a job programmed on several adapters at once, a site per adapter,
// driven by the same core as eeprom-cli program with several ports (production::Gang). A row
// per port (ticked: a site of the next run) shows the site's state in words and colour, the ID
// of its chip, its progress and its passed and failed chips; above them the job, the pool's
// next ID and the yield of the window's runs. Start programs the chip in every ticked site once;
// with Auto ticked, each site programs a chip as soon as one is seated and waits for it to be
// taken out, until Stop. Stop lets the chips being programmed end; a second Stop ends them too.
//
// While a run lasts the main window lets go of its port (a site may use it) and refuses its own
// transfers, so that no port is used twice; it takes its port back when the run has ended.
// Problems the window finds itself (no job, no site, a pool that cannot serve) are said in its
// message line, not in a dialog, and with a beep.

#include "gang.h"
#include "imagebytes.h"
#include "jobfile.h"
#include "report.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PortSource;
class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace production {
class SerialPool;
}

//! What the production window needs of the main window.
struct ProductionHost {
    //! The port the main window holds open now; empty when none.
    std::function<QString()> heldPort;
    //! true: the main window lets go of its port and refuses its own transfers, or says no
    //! (false) while a transfer of its own runs; false: the run has ended, it takes its port
    //! back.
    std::function<bool(bool lend)> lend;
};

class ProductionWindow : public QWidget {
    Q_OBJECT
public:
    enum Column { kPort, kState, kId, kProgress, kPassed, kFailed, kColumns };

    //! ports (where the scan looks and the sites' ports come from) must outlive the window.
    explicit ProductionWindow(PortSource& ports, ProductionHost host = {},
                              QWidget* parent = nullptr);
    ~ProductionWindow() override;

    //! Takes the job at path: read, its image and pool checked. False, said in the message
    //! line, when it cannot serve; the job before stays then.
    bool setJob(const QString& path);
    //! A row per port, every one ticked; rows keep their counts when their port stays.
    void setPorts(const QStringList& ports);
    //! Rows for the ports where an adapter answers, and the port the main window holds.
    void scan();
    //! Starts a run on the ticked rows; false, said, when it cannot start.
    bool start();
    //! The first call lets the chips being programmed end; the second ends them too.
    void stop();
    bool running() const { return gang_ != nullptr; }

    QTableWidget* sites() const { return table_; }
    QCheckBox* autoBox() const { return auto_; }
    QPushButton* startButton() const { return start_button_; }
    QPushButton* stopButton() const { return stop_button_; }
    QLabel* jobLabel() const { return job_label_; }
    QLabel* nextIdLabel() const { return next_label_; }
    QLabel* yieldLabel() const { return yield_label_; }
    QLabel* messageLabel() const { return message_; }

signals:
    void runningChanged(bool running);
    //! A run has ended, every site of it.
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        QString port;
        int passed = 0;  //!< in the runs before the one now
        int failed = 0;
    };
    void say(const QString& text);
    void showSite(int row, const production::SiteStatus& status);
    void showCounts();
    void showNextId();
    void runEnded();
    //! The running gang's counts go into the rows', and the gang goes.
    void endGang();
    void enableControls();

    PortSource& ports_;
    ProductionHost host_;
    std::optional<production::Job> job_;
    ImageBytes image_{};
    //! The job's pool as this window's thread reads it (its next ID); sites have their own.
    std::unique_ptr<production::SerialPool> pool_;
    QList<Row> rows_;
    std::unique_ptr<production::Gang> gang_;
    QList<int> gang_rows_;  //!< the row of each site of the running gang
    bool stopping_ = false;

    QLabel* job_label_ = nullptr;
    QLabel* next_label_ = nullptr;
    QLabel* yield_label_ = nullptr;
    QLabel* message_ = nullptr;
    QTableWidget* table_ = nullptr;
    QCheckBox* auto_ = nullptr;
    QPushButton* job_button_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
};
