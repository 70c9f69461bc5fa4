#pragma once
// Whether a Read, Verify or Write is running, what the user may not start meanwhile, and the
// close that waits for it. One guard per adapter session; the protocol holds it while a
// transfer runs, the window asks it before acting on the user.
//
// A transfer runs on the user-interface thread, and window events (clicks, keys, a close
// request, serial notifications) run inside it at these points only:
//   - CommandLink::ComWriteFast, once for every command (the preparation and every chunk),
//     right after it was sent, while it is on the line;
//   - CommandLink::ComWrite, before a command is shown and before it is sent; it runs inside a
//     transfer only for the "[No port is selected]" echo, which also waits a hundredth of a
//     second;
//   - the report at the end of the transfer, whose alert runs a modal loop (the guard is still
//     held, so nothing starts from inside it).
// Everything the user can start from the main window goes through refuses() first.

class TransferGuard {
public:
    //! What the user can do in the main window.
    enum class Action {
        Read,
        Write,
        Verify,
        Clear,
        Save,
        Load,
        Binary,
        Crc16,
        SetDeviceId,
        Ping,
        ResetQuery,
        Reset,
        EditCell,      //!< typing, pasting or storing a byte in the grid
        SelectDevice,  //!< picking another device in the device list
        PortList,      //!< picking a port, or rescanning with Enter or Space
    };

    bool running() const { return running_; }

    //! True when action must not start now. While a transfer runs that is everything that
    //! would change the image or the device it moves, touch the port it runs on, or put a
    //! command of its own on the line; Save only reads the image and may go on.
    bool refuses(Action action) const
    {
        if (lent_ && talksToAdapter(action)) return true;
        if (!running_) return false;
        switch (action) {
        case Action::Save: return false;
        case Action::Read:
        case Action::Write:
        case Action::Verify:
        case Action::Clear:
        case Action::Load:
        case Action::Binary:
        case Action::Crc16:
        case Action::SetDeviceId:
        case Action::Ping:
        case Action::ResetQuery:
        case Action::Reset:
        case Action::EditCell:
        case Action::SelectDevice:
        case Action::PortList: return true;
        }
        return true;
    }

    //! Another window drives the adapters (the production window's run): until it gives them
    //! back, everything that would put a command on the line or touch the port is refused.
    void setLent(bool lent) { lent_ = lent; }
    bool lent() const { return lent_; }

    //! The window asks to close: the running transfer ends before its next chunk, without a
    //! report, and the window closes once it has returned (closeDue()).
    void requestClose()
    {
        if (!running_) return;
        abort_ = true;
        close_pending_ = true;
    }
    //! A close was asked for during the transfer that has now ended; asking clears it.
    bool closeDue()
    {
        if (running_ || !close_pending_) return false;
        close_pending_ = false;
        return true;
    }
    //! Ends the running transfer before its next chunk, without a report.
    void abort()
    {
        if (running_) abort_ = true;
    }
    bool abortRequested() const { return abort_; }

    //! The user's Stop: the running transfer ends before its next chunk (the chunk on the line
    //! is finished), and its report says it was stopped and how far it got.
    void requestStop()
    {
        if (!running_) return;
        abort_ = true;
        stop_ = true;
    }
    //! The running transfer was asked to stop by the user, not by a closing window.
    bool stopRequested() const { return stop_ && !close_pending_; }

    //! Held by a transfer from its start until its report has been answered.
    class Scope {
    public:
        explicit Scope(TransferGuard& guard) : guard_(guard)
        {
            guard_.running_ = true;
            guard_.abort_ = false;
            guard_.stop_ = false;
        }
        ~Scope()
        {
            guard_.running_ = false;
            guard_.abort_ = false;
            guard_.stop_ = false;
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TransferGuard& guard_;
    };

private:
    static bool talksToAdapter(Action action)
    {
        switch (action) {
        case Action::Read:
        case Action::Write:
        case Action::Verify:
        case Action::Ping:
        case Action::ResetQuery:
        case Action::Reset:
        case Action::PortList: return true;
        default: return false;
        }
    }

    bool lent_ = false;
    bool running_ = false;
    bool abort_ = false;
    bool stop_ = false;
    bool close_pending_ = false;
};
