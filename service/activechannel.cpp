/*
 * Runs one active station's TCP channel on its own thread: Start launches Execute, which makes the
 * first connect and then repeats Cycle until stop is requested. The link object talks to the
 * thread only through the atomic flags, the address under addressLock_ and the one-frame mailbox
 * under str_To_write_cr_section, each followed by a wake. Cycle handles, in order, connect and
 * disconnect requests, the periodic log line, the waiting frame, reading and the silence check.
 * Connects, disconnects and received bytes reach the link object through the Sync methods under
 * the channel lock.
 */
#include "service/activechannel.h"

#include "core/clients104.h"
#include "core/text.h"
#include "service/channelsocket.h"
#include "service/channelstep.h"
#include "service/tables.h"

#include <algorithm>
#include <utility>

namespace gw {

Toprosdevice::Toprosdevice(TChannelEnv aenv, const TActiveChannelParams& p)
    : env(aenv), Number_of_Thread(p.Number_of_Thread), Host_Thread(p.Host_Thread), Port_Thread(p.Port_Thread),
      Host_Thread2(p.Host_Thread2), Port_Thread2(p.Port_Thread2), SilenceMs(p.SilenceMs)
{
}

Toprosdevice::~Toprosdevice() { thread_.StopAndJoin(); }

void Toprosdevice::Start()
{
    // The first connect pause counts from here, not from when the thread runs.
    Date_TimeLast_OTVET_Good = Date_Time_Period_test = env.clock->MonotonicMs();
    // The thread's first wait measures from these stamps, so both must be set before it starts.
    thread_.Start([this] { Execute(); });
}

bool Toprosdevice::OfferFrame(std::span<const std::uint8_t> frame)
{
    {
        std::lock_guard<std::mutex> guard(str_To_write_cr_section);
        // A frame still waiting is never overwritten; the link object learns from false that the
        // slot is taken.
        if (!str_To_write.empty())
            return false;
        str_To_write.assign(frame.begin(), frame.end());
    }
    wait_.Wake();
    return true;
}

void Toprosdevice::RequestConnect(const std::string& host, int port)
{
    {
        std::lock_guard<std::mutex> guard(addressLock_);
        Host_Thread = host;
        Port_Thread = port;
    }
    must_connect = true;
    wait_.Wake();
}

void Toprosdevice::RequestDisconnect()
{
    must_Disconnect = true;
    wait_.Wake();
}

void Toprosdevice::CurrentAddress(std::string& host, int& port) const
{
    std::lock_guard<std::mutex> guard(addressLock_);
    host = Host_Thread;
    port = Port_Thread;
}

// Every step runs under its own guard: a failure is logged with the station
// and the thread goes on, so that the stop still hands over its disconnect.
void Toprosdevice::Execute()
{
    ChannelStep(env, Number_of_Thread, [this] {
        // A wait ended by a stop skips the connect; the loop below then ends at once too.
        if (wait_.WaitUntil(Date_TimeLast_OTVET_Good + FirstConnectPauseMs))
            FirstConnect();
    });
    while (!wait_.StopRequested()) {
        if (!ChannelStep(env, Number_of_Thread, [this] { Cycle(); }))
            wait_.WaitMs(ChannelFailurePauseMs);
    }
    ChannelStep(env, Number_of_Thread, [this] { ThreadLog(" поток завершается " + HostPort() + " "); });
    // The stop's own disconnect happens here, so a pending disconnect request must not act again
    // later.
    must_Disconnect = false;
    ChannelStep(env, Number_of_Thread, [this] { CloseSocket(); });
}

void Toprosdevice::FirstConnect()
{
    {
        std::lock_guard<std::mutex> guard(addressLock_);
        Host_Thread_tek = Host_Thread;
        Port_Thread_tek = Port_Thread;
    }
    const bool ok = Connect(FirstConnectTimeoutMs);
    // The silence clock restarts even after a failed connect, so a later check measures from this
    // attempt.
    Date_TimeLast_OTVET_Good = env.clock->MonotonicMs();
    if (!ok) {
        ThreadLog(" ошибка первого соединения с " + HostPort() + " ");
        return;
    }
    ThreadLog(" первое соединение с " + HostPort() + " установлено");
    SyncConnected();
    // must_connect is cleared only on success; after a failure the next Cycle goes through
    // Reconnect.
    must_connect = false;
}

void Toprosdevice::Cycle()
{
    if (must_connect)
        Reconnect();
    if (must_Disconnect.exchange(false)) {
        CloseSocket();
        ThreadLog(" соединение с " + HostPort() + " разорвано");
    }
    const std::int64_t now = env.clock->MonotonicMs();
    if (now - Date_Time_Period_test > PeriodicLogMs) {
        ThreadLog(" периодическая запись в лог " + HostPort() + " ");
        Date_Time_Period_test = now;
    }
    std::vector<std::uint8_t> frame;
    {
        std::lock_guard<std::mutex> guard(str_To_write_cr_section);
        // The swap empties the mailbox under the lock, so OfferFrame can take the next frame while
        // this one is written.
        frame.swap(str_To_write);
    }
    if (!frame.empty())
        WriteBytes(frame);
    ReadBytes();
    CheckSilence();
}

void Toprosdevice::Reconnect()
{
    ThreadLog(" пробую убрать соединение " + HostPort() + " ");
    CloseSocket();
    // A stop during the pause leaves must_connect set and makes no connect.
    if (!wait_.WaitMs(ReconnectPauseMs))
        return;
    {
        std::lock_guard<std::mutex> guard(addressLock_);
        if (HasReserve())
            SwitchAddress();
        else {
            Host_Thread_tek = Host_Thread;
            Port_Thread_tek = Port_Thread;
        }
    }
    ThreadLog(" пробую соединиться с " + HostPort() + " ");
    if (Connect(ConnectTimeoutMs)) {
        ThreadLog(" соединение с " + HostPort() + " установлено");
        SyncConnected();
    } else
        ThreadLog(" не удалось соединиться с " + HostPort() + " ");
    Date_TimeLast_OTVET_Good = env.clock->MonotonicMs();
    must_connect = false;
}

// Alternates between the primary and the reserve address, compared as text:
// a reserve with the primary's own address is never used.
void Toprosdevice::SwitchAddress()
{
    // When both tests hold (reserve equal to primary) or neither holds (the primary changed
    // since), the current address stays as it is.
    const bool onReserve = Host_Thread_tek == Host_Thread2 && Port_Thread_tek == Port_Thread2;
    const bool onPrimary = Host_Thread_tek == Host_Thread && Port_Thread_tek == Port_Thread;
    if (onReserve && !onPrimary) {
        Host_Thread_tek = Host_Thread;
        Port_Thread_tek = Port_Thread;
    } else if (onPrimary && !onReserve) {
        Host_Thread_tek = Host_Thread2;
        Port_Thread_tek = Port_Thread2;
    } else
        return;
    ThreadLog(" cмена текущего IP на  " + HostPort() + " ");
}

// A reserve counts only with a host and a positive port; PORT2 defaults to 0.
bool Toprosdevice::HasReserve() const { return Port_Thread2 > 0 && !Host_Thread2.empty(); }

bool Toprosdevice::Connect(std::int64_t timeoutMs)
{
    IdTCPClient_Thread = ConnectStream(Host_Thread_tek, Port_Thread_tek, timeoutMs, wait_);
    return IdTCPClient_Thread.has_value();
}

void Toprosdevice::ReadBytes()
{
    // Until the first write, or with no socket, the thread only sleeps until a wake or its next
    // timer; -1 gives the poll no socket.
    if (first_zapusk || !IdTCPClient_Thread) {
        wait_.Poll(-1, 0, NextDeadline());
        return;
    }
    std::uint8_t buf[ChannelReadCap];
    const int n = ReadStream(*IdTCPClient_Thread, buf, wait_, NextDeadline());
    // A negative count means the peer closed or the read failed; zero means the wait ended with no
    // bytes.
    if (n < 0) {
        ThreadLog(" ClientDisconnected " + HostPort() + " ");
        CloseSocket();
        return;
    }
    if (n == 0)
        return;
    const std::span<const std::uint8_t> bytes(buf, static_cast<std::size_t>(n));
    // Only received bytes move the silence stamp; writes do not.
    Date_TimeLast_OTVET_Good = env.clock->MonotonicMs();
    if (ChannelTracing(env))
        ThreadLog(BufToHex(bytes, bytes.size(), " <- "));
    SyncReceived(bytes);
}

void Toprosdevice::WriteBytes(const std::vector<std::uint8_t>& bytes)
{
    // Cleared even when there is no socket, so reads start after the first attempted write.
    first_zapusk = false;
    if (ChannelTracing(env))
        ThreadLog(" WriteText len=" + std::to_string(bytes.size()));
    if (!IdTCPClient_Thread)
        return;
    if (!WriteStream(*IdTCPClient_Thread, bytes, ChannelWriteTimeoutMs, wait_)) {
        // A write that fails means the connection is gone.
        ThreadLog(BufToHex(bytes, bytes.size(), " Ошибка отправки байт "));
        CloseSocket();
        return;
    }
    if (ChannelTracing(env))
        ThreadLog(BufToHex(bytes, bytes.size(), " -> "));
}

void Toprosdevice::CheckSilence()
{
    // The station is dropped only when the gap is strictly greater: with the last byte at 10000
    // and SilenceMs 30000, not before 40001.
    if (!Is_Connect || env.clock->MonotonicMs() - Date_TimeLast_OTVET_Good <= SilenceMs)
        return;
    ThreadLog(" вышел таймаут. разрываю соединение " + HostPort() + " " + std::to_string(SilenceMs));
    CloseSocket();
    // The pause keeps a station that was just dropped from being written to again straight away.
    wait_.WaitMs(SilencePauseMs);
}

// The periodic line and the silence check fire once their time is strictly
// beyond the limit, that is a millisecond after it.
std::int64_t Toprosdevice::NextDeadline() const
{
    const std::int64_t periodic = Date_Time_Period_test + PeriodicLogMs + 1;
    if (!Is_Connect)
        return periodic;
    // Without a connection only the periodic line can be due.
    return std::min(periodic, Date_TimeLast_OTVET_Good + SilenceMs + 1);
}

void Toprosdevice::CloseSocket()
{
    if (IdTCPClient_Thread) {
        IdTCPClient_Thread->close();
        IdTCPClient_Thread.reset();
    }
    // The exchange makes each handed-over connect produce exactly one disconnect, however many
    // times the socket is closed.
    if (std::exchange(handedConnect_, false))
        SyncDisconnected();
    Is_Connect = false;
}

void Toprosdevice::SyncConnected()
{
    env.ctx->Channels.WithChannel(Number_of_Thread, [&](TClient104Frm* frm) {
        // A frame left over from before this connect is dropped so that nothing from the old
        // connection opens the new one.
        WithdrawFrame();
        Is_Connect = true;
        handedConnect_ = true;
        if (frm)
            StationConnected(env, *frm, Number_of_Thread);
        // at() throws when the channel number has no station row; ChannelStep then logs the
        // failure.
        T_KP& kp = env.ctx->Stations.KpTable.at(static_cast<std::size_t>(Number_of_Thread));
        kp.IP_tek = Host_Thread_tek;
        kp.Port_tek = Port_Thread_tek;
        TraceSocketLine(env, Number_of_Thread, " Connect - _" + Host_Thread_tek);
    });
}

void Toprosdevice::SyncDisconnected()
{
    env.ctx->Channels.WithChannel(Number_of_Thread, [&](TClient104Frm* frm) {
        Is_Connect = false;
        // The link takes back a frame still waiting, learning that it never
        // left; none of the old connection may open the next one.
        if (frm) {
            StationDisconnected(env, *frm, Number_of_Thread);
            // Tells the link object whether a reserve address exists.
            frm->pcl()->Is_Rezerv_IP = HasReserve();
        }
        WithdrawFrame();
        TraceSocketLine(env, Number_of_Thread, " DisConnect - _" + Host_Thread_tek);
    });
}

void Toprosdevice::SyncReceived(std::span<const std::uint8_t> bytes)
{
    // With polling off, received bytes are read and then discarded.
    if (!env.ctx->Switches.PollingOn)
        return;
    env.ctx->Channels.WithLink(Number_of_Thread, [&](TClient104Frm& frm) {
        StationReceived(env, frm, Number_of_Thread, bytes, Host_Thread_tek, Port_Thread_tek);
    });
}

bool Toprosdevice::WithdrawFrame()
{
    std::lock_guard<std::mutex> guard(str_To_write_cr_section);
    const bool held = !str_To_write.empty();
    str_To_write.clear();
    return held;
}

std::string Toprosdevice::HostPort() const { return Host_Thread_tek + ":" + std::to_string(Port_Thread_tek); }

void Toprosdevice::ThreadLog(const std::string& text) const
{
    // Channel numbers start at 1 and file names at 0: station 1 logs to Thread0.txt.
    TraceChannelLine(env, "Thread" + std::to_string(Number_of_Thread - 1) + ".txt", text);
}

} // namespace gw
