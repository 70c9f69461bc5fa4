#pragma once
// The far end of a pseudo-terminal, driven by the test itself: a port that opens like a serial
// device and answers only what the test writes.

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

class RawPty {
public:
    RawPty()
    {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            ::close(slave);  // the port under test opens it by name
            path_ = QString::fromLocal8Bit(name);
        }
    }
    ~RawPty() { hangUp(); }
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    bool ok() const { return master_ >= 0; }
    QString path() const { return path_; }

    void send(const QByteArray& bytes) { (void)!::write(master_, bytes.constData(), bytes.size()); }

    // Everything the port wrote, waiting up to msecs for the first of count bytes.
    QByteArray receive(qsizetype count, int msecs = 5000)
    {
        QByteArray got;
        while (got.size() < count) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, msecs) <= 0) break;
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, n);
        }
        return got;
    }

    // Closes the far end, as when the adapter's cable is pulled.
    void hangUp()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    QString path_;
};
