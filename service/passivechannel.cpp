/*
 * Runs one passive station's listening side. Open binds the port and records it and the mailbox
 * lock in the station's row; Start launches Execute. Execute loops: it accepts at most one
 * connection and, while that connection is up, drops it on request or silence, sends the mailbox
 * frame and hands what it reads to the link object. The link object's calls only set row state and
 * wake the wait, so all socket work stays on the thread. Connect and disconnect run under
 * PassiveEventLock and the channel lock, and each clears the mailbox and Must_disconnect_SVR.
 */
#include "service/passivechannel.h"

#include "core/clients104.h"
#include "core/text.h"
#include "service/channelsocket.h"
#include "service/channelstep.h"
#include "service/serviceinit.h"
#include "service/tables.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <poll.h>

namespace gw {

TPassiveServer::TPassiveServer(TChannelEnv aenv, int kpIndex) : env(aenv), kpIndex_(kpIndex) {}

TPassiveServer::~TPassiveServer() { thread_.StopAndJoin(); }

T_KP& TPassiveServer::Kp() const { return env.ctx->Stations.KpTable.at(static_cast<std::size_t>(kpIndex_)); }

bool TPassiveServer::Open(int port)
{
    // Prmn104 is indexed one below the station's row; at() throws for a missing entry before
    // anything is bound.
    silenceMs_ = SilenceLimitMs(env.ctx->Channels.Prmn104.at(static_cast<std::size_t>(kpIndex_ - 1)));
    if (port < 0 || port > 65535)
        return false;
    try {
        // The listener is non-blocking, so an accept whose peer vanished after the readiness check
        // fails at once instead of stalling the thread.
        listener_.bind(Poco::Net::SocketAddress("0.0.0.0", static_cast<Poco::UInt16>(port)), true, false);
        listener_.listen();
        listener_.setBlocking(false);
    } catch (const Poco::Exception&) {
        return false;
    }
    // Read back so that port 0 yields the port actually bound; that value becomes kp.Port.
    port_ = listener_.address().port();
    T_KP& kp = Kp();
    kp.Port = port_;
    // The lock is created only when missing; OfferFrame and WithdrawFrame return false without it.
    if (!kp.Str_to_write_section)
        kp.Str_to_write_section = std::make_shared<std::mutex>();
    opened_ = true;
    return true;
}

void TPassiveServer::Start()
{
    // An unopened server starts no thread, so Execute never polls a socket that is not listening.
    if (!opened_)
        return;
    thread_.Start([this] { Execute(); });
}

bool TPassiveServer::IsConnected() const { return socketUp_.load(); }

bool TPassiveServer::OfferFrame(std::span<const std::uint8_t> frame)
{
    T_KP& kp = Kp();
    if (!kp.Str_to_write_section)
        return false;
    {
        std::lock_guard<std::mutex> guard(*kp.Str_to_write_section);
        // The mailbox holds one frame: a second offer is refused while the first still waits,
        // never overwriting it.
        if (!kp.Str_to_write_.empty())
            return false;
        kp.Str_to_write_.assign(frame.begin(), frame.end());
    }
    wait_.Wake();
    return true;
}

void TPassiveServer::RequestDisconnect()
{
    // Only flags the drop; the thread closes the socket on its next pass.
    Kp().Must_disconnect_SVR = true;
    wait_.Wake();
}

void TPassiveServer::CurrentAddress(std::string& host, int& port) const
{
    host = Kp().IP;
    port = Kp().Port;
}

// Every step runs under its own guard: a failure is logged with the station
// and the thread goes on, so that the stop still closes the connection.
void TPassiveServer::Execute()
{
    while (!wait_.StopRequested()) {
        const bool done = ChannelStep(env, kpIndex_, [this] {
            if (connection_)
                PassiveOnExecute();
            else
                wait_.Poll(listener_.impl()->sockfd(), POLLIN);
            AcceptWaiting();
        });
        // A failed step pauses the loop before it retries, so a repeating failure does not spin.
        if (!done)
            wait_.WaitMs(ChannelFailurePauseMs);
    }
    // The connection is closed through the normal disconnect path, so the link object learns of it
    // before the listener goes.
    ChannelStep(env, kpIndex_, [this] {
        if (connection_)
            CloseConnection();
    });
    listener_.close();
}

bool TPassiveServer::ListenerReady() const
{
    pollfd fd{listener_.impl()->sockfd(), POLLIN, 0};
    // A zero timeout only tests readiness, so the loop ends once the backlog is empty.
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

void TPassiveServer::AcceptWaiting()
{
    while (ListenerReady()) {
        Poco::Net::SocketAddress peer;
        Poco::Net::StreamSocket socket;
        try {
            socket = listener_.acceptConnection(peer);
        } catch (const Poco::Exception&) {
            return; // gone before it was taken
        }
        if (connection_) {
            SrvLog(" Refused " + peer.toString() + " to port " + std::to_string(port_) + " ");
            socket.close(); // one connection per station
            continue;
        }
        PassiveOnConnect(socket, peer.toString());
    }
}

void TPassiveServer::PassiveOnConnect(Poco::Net::StreamSocket socket, const std::string& peer)
{
    // Held across the channel call and the log, so the handovers of one connect and one disconnect
    // never interleave.
    std::lock_guard<std::mutex> events(env.ctx->Channels.PassiveEventLock);
    connection_ = std::move(socket);
    peer_ = peer;
    env.ctx->Channels.WithChannel(kpIndex_, [&](TClient104Frm* frm) {
        T_KP& kp = Kp();
        // A frame left from before this connection is discarded, so the new peer never receives
        // it.
        WithdrawFrame();
        kp.Must_disconnect_SVR = false;
        // Reset so the silence limit counts from the connect, not from the previous connection's
        // last read.
        lastRxMs_ = env.clock->MonotonicMs();
        kp.Last_otvet_from_KP = env.clock->Now();
        socketUp_ = true;
        if (frm)
            StationConnected(env, *frm, kpIndex_);
        kp.IP_tek = kp.IP;
        kp.Port_tek = kp.Port;
        TraceSocketLine(env, kpIndex_, " Connect -  to port " + std::to_string(kp.Port_tek));
    });
    SrvLog(" Connect " + peer_ + " to port " + std::to_string(port_) + " ");
}

void TPassiveServer::PassiveOnExecute()
{
    // With silenceMs_ 30000 and lastRxMs_ 1000, at 31001 the difference 30001 exceeds the limit
    // and the drop happens in this same pass.
    if (env.clock->MonotonicMs() - lastRxMs_ > silenceMs_)
        Kp().Must_disconnect_SVR = true;
    if (PassiveDropIfRequested())
        return;
    PassiveSend();
    std::uint8_t buf[ChannelReadCap];
    // Silence beyond the limit is due a millisecond after it. The listener
    // is watched too: a second connection is refused at once.
    pollfd fds[2] = {{connection_->impl()->sockfd(), POLLIN, 0}, {listener_.impl()->sockfd(), POLLIN, 0}};
    wait_.Poll(fds, lastRxMs_ + silenceMs_ + 1);
    // POLLHUP and POLLERR also lead to a read, so that ReadWaiting can report the closed peer as a
    // negative count.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
        return;
    const int n = ReadWaiting(*connection_, buf);
    if (n < 0) {
        CloseConnection();
        return;
    }
    if (n == 0)
        return;
    const std::span<const std::uint8_t> bytes(buf, static_cast<std::size_t>(n));
    if (ChannelTracing(env))
        SrvLog(BufToHex(bytes, bytes.size(), " Read from client ") + " ");
    PassiveReceived(bytes);
    // Sends again, so a frame the link object queued in reply to these bytes goes out without
    // another wait.
    PassiveSend();
}

bool TPassiveServer::PassiveDropIfRequested()
{
    if (!Kp().Must_disconnect_SVR)
        return false;
    SrvLog(" disconnect_SVR ");
    CloseConnection();
    SrvLog(" disconnected SVR ");
    return true;
}

void TPassiveServer::CloseConnection()
{
    connection_->close();
    // Emptied before the disconnect handover, so the next accept takes a new connection instead of
    // refusing it.
    connection_.reset();
    PassiveOnDisconnect();
}

void TPassiveServer::PassiveSend()
{
    T_KP& kp = Kp();
    std::string frame;
    {
        std::lock_guard<std::mutex> guard(*kp.Str_to_write_section);
        // The swap empties the mailbox under the lock, so the link object can offer the next frame
        // while this one is being written.
        frame.swap(kp.Str_to_write_);
    }
    // A frame taken while the socket is not up is dropped here.
    if (frame.empty() || !socketUp_)
        return;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    if (WriteStream(*connection_, bytes, ChannelWriteTimeoutMs, wait_)) {
        if (ChannelTracing(env))
            SrvLog(BufToHex(bytes, bytes.size(), " Write to client ") + " ");
        return;
    }
    SrvLog(BufToHex(bytes, bytes.size(), " Error Write ") + " ");
    kp.Must_disconnect_SVR = true; // the frame is lost; the next pass drops the connection
    wait_.Wake();
}

void TPassiveServer::PassiveReceived(std::span<const std::uint8_t> bytes)
{
    env.ctx->Channels.WithChannel(kpIndex_, [&](TClient104Frm* frm) {
        T_KP& kp = Kp();
        lastRxMs_ = env.clock->MonotonicMs();
        kp.Last_otvet_from_KP = env.clock->Now();
        if (frm)
            StationReceived(env, *frm, kpIndex_, bytes, kp.IP, kp.Port);
    });
}

void TPassiveServer::PassiveOnDisconnect()
{
    std::lock_guard<std::mutex> events(env.ctx->Channels.PassiveEventLock);
    env.ctx->Channels.WithChannel(kpIndex_, [&](TClient104Frm* frm) {
        T_KP& kp = Kp();
        socketUp_ = false;
        // The link takes back a frame still waiting, learning that it never
        // left; none of the old connection may open the next one.
        if (frm)
            StationDisconnected(env, *frm, kpIndex_);
        WithdrawFrame();
        kp.Must_disconnect_SVR = false;
        TraceSocketLine(env, kpIndex_, " DisConnect -  from port " + std::to_string(kp.Port_tek));
    });
    SrvLog(" DisConnect " + peer_ + " port " + std::to_string(port_) + " ");
}

bool TPassiveServer::WithdrawFrame()
{
    T_KP& kp = Kp();
    if (!kp.Str_to_write_section)
        return false;
    std::lock_guard<std::mutex> guard(*kp.Str_to_write_section);
    const bool held = !kp.Str_to_write_.empty();
    kp.Str_to_write_.clear();
    return held;
}

void TPassiveServer::SrvLog(const std::string& text) const
{
    // Each port traces to its own file, e.g. port 2404 writes "Thread_srv_port_2404.txt".
    TraceChannelLine(env, "Thread_srv_port_" + std::to_string(port_) + ".txt", text);
}

} // namespace gw
