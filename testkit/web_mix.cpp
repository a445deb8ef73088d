/*
 * Runs a randomised load against a web server in this process and measures what it costs.
 * RunWebMix turns the seed into a list of TPlan entries before anything is measured, then atOnce
 * worker threads pull plans from a shared atomic index and pass each one to TMix::Run. Act opens
 * the connection that fits the plan's kind and returns the status line it got. Meanwhile one
 * thread samples resident memory every 100 ms, and a normal client polls small pages and records
 * each request's time. Run and the two threads all write into one TWebMixResult, which the caller
 * gets back once every worker has ended.
 */
#include "testkit/web_mix.h"

#include "testkit/raw_http.h"
#include "testkit/resident_memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sys/socket.h>
#include <thread>

namespace gw::test {

namespace {

using Clock = std::chrono::steady_clock;

// The order of the kinds must match the names in KindName. Count is not a kind: it is the modulus
// RunWebMix uses to draw one of the eleven kinds before it.
enum class TKind {
    Reader,
    SlowReader,
    NonReader,
    AskAndClose,
    EmptyLines,
    LargeHead,
    UploadWithoutPassword,
    ValidUpload,
    EmptyLinesUpload,
    StaticFile,
    Head,
    Count
};

const char* KindName(TKind kind)
{
    static const char* const names[] = {"reader",
                                        "slow reader",
                                        "non-reader",
                                        "ask and close",
                                        "empty lines",
                                        "large head",
                                        "upload without password",
                                        "valid upload",
                                        "empty lines upload",
                                        "static file",
                                        "HEAD"};
    // Passing Count would index past the eleven names; Act and RunWebMix never produce it as a
    // plan's kind.
    return names[static_cast<int>(kind)];
}

struct TPlan {
    TKind kind;
    std::string from;
    // Only the slow reader and the non-reader use holdMs.
    int holdMs;
};

std::string EmptyLines(std::size_t bytes)
{
    std::string lines;
    lines.reserve(bytes);
    // Only whole CRLF pairs are added, so an odd leftover byte is dropped. For example, 5 bytes
    // gives two pairs, 4 bytes in all; the 4 MiB used here gives 2,097,152 pairs.
    while (lines.size() + 2 <= bytes)
        lines += "\r\n";
    return lines;
}

std::string Post(const std::string& document, std::size_t length, const std::string& auth)
{
    // Builds only the head; callers send the body separately, and the announced length need not
    // match what they actually send.
    return "POST " + document + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + auth
           + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

class TMix {
public:
    // The bodies the clients send are made once, before the server's memory
    // is first measured: the clients run in its process.
    TMix(std::uint16_t port, const TWebMixTargets& targets)
        : port_(port), targets_(targets), emptyLines_(EmptyLines(4u << 20)), filler_(1u << 20, 'x')
    {
    }

    void Run(const TPlan& plan)
    {
        std::string status;
        try {
            // Any exception while connecting or sending becomes a status, so one failed client
            // never ends a worker thread.
            status = Act(plan);
        } catch (const std::exception&) {
            status = "(connection failed)";
        }
        // Several workers call Run at once, so the tallies in result are only changed under this
        // lock.
        std::lock_guard lock(mutex_);
        ++result.kinds[KindName(plan.kind)];
        // Status lines are counted exactly as received, for example "HTTP/1.1 200 OK". An empty
        // status is filed under the kind's name, so each kind's silent cases stay apart.
        ++result.statuses[status.empty() ? std::string(KindName(plan.kind)) + ": (no answer)" : status];
    }

    TWebMixResult result;

private:
    std::string Act(const TPlan& plan)
    {
        const std::string auth = BasicAuthLine(targets_.password);
        switch (plan.kind) {
        case TKind::Reader: return Fetch(plan.from, port_, GetRequest(targets_.largestPage)).status;
        case TKind::SlowReader: return ReadSlowly(plan);
        case TKind::NonReader: {
            // A narrow receive window leaves most of the answer waiting on the server. The socket
            // closes unread when the scope ends.
            Poco::Net::StreamSocket socket = ConnectFrom(plan.from, port_, true);
            SendAll(socket, GetRequest(targets_.largestPage));
            std::this_thread::sleep_for(std::chrono::milliseconds(plan.holdMs)); // the client's own pace
            return "(not read)";
        }
        case TKind::AskAndClose: {
            Poco::Net::StreamSocket socket = ConnectFrom(plan.from, port_);
            SendAll(socket, GetRequest(targets_.largestPage));
            // The socket is destroyed as this returns, so the close follows the request at once,
            // before any answer is read.
            return "(closed at once)";
        }
        case TKind::EmptyLines: {
            Poco::Net::StreamSocket socket = ConnectFrom(plan.from, port_);
            // 4 MiB of bare CRLFs come before the request line; a server that cuts the connection
            // during them gets "(cut while sending)".
            if (!SendAll(socket, emptyLines_) || !SendAll(socket, GetRequest(targets_.staticFile)))
                return "(cut while sending)";
            return ReadAnswer(socket).status;
        }
        case TKind::LargeHead:
            return Fetch(plan.from, port_,
                         GetRequest(targets_.staticFile, "X-Big: " + std::string(20'000, 'a') + "\r\n"))
                .status;
        case TKind::UploadWithoutPassword: {
            Poco::Net::StreamSocket socket = ConnectFrom(plan.from, port_);
            // The head announces refusedBodyBytes (32 MiB by default) but has no Authorization
            // line; only one send of 1 MiB of filler follows, and its result is ignored.
            SendAll(socket, Post("/cnf.ini", targets_.refusedBodyBytes, ""));
            (void)::send(socket.impl()->sockfd(), filler_.data(), filler_.size(), MSG_NOSIGNAL);
            return ReadAnswer(socket).status;
        }
        case TKind::ValidUpload:
            // When there is no upload document, this kind falls back to a plain static-file GET.
            if (targets_.uploadDocument.empty())
                return Fetch(plan.from, port_, GetRequest(targets_.staticFile)).status;
            return Upload(plan.from, targets_.uploadDocument, targets_.validUpload, auth);
        case TKind::EmptyLinesUpload:
            return Upload(plan.from, targets_.uploadDocument.empty() ? "/cnf.ini" : targets_.uploadDocument,
                          emptyLines_, auth);
        case TKind::StaticFile: return Fetch(plan.from, port_, GetRequest(targets_.staticFile)).status;
        case TKind::Head:
            return Fetch(plan.from, port_,
                         "HEAD " + targets_.largestPage + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                .status;
        case TKind::Count: break;
        }
        return "";
    }

    std::string Upload(const std::string& from, const std::string& document, const std::string& body,
                       const std::string& auth)
    {
        Poco::Net::StreamSocket socket = ConnectFrom(from, port_);
        // The server may answer and close before the whole body has gone out; its answer is still
        // read in that case.
        if (!SendAll(socket, Post(document, body.size(), auth)) || !SendAll(socket, body))
            return ReadAnswer(socket).status; // answered before the whole body: what it says
        return ReadAnswer(socket).status;
    }

    // Takes the answer a little at a time, and gives up after its hold.
    std::string ReadSlowly(const TPlan& plan)
    {
        Poco::Net::StreamSocket socket = ConnectFrom(plan.from, port_, true);
        SendAll(socket, GetRequest(targets_.largestPage));
        // A receive waits at most 200 ms, so a server that goes quiet ends the loop through the
        // Poco exception instead of holding the client past its hold.
        socket.setReceiveTimeout(Poco::Timespan(0, 200'000));
        const auto until = Clock::now() + std::chrono::milliseconds(plan.holdMs);
        std::string head;
        char buffer[4096];
        try {
            while (Clock::now() < until) {
                const int n = socket.receiveBytes(buffer, sizeof buffer);
                if (n <= 0)
                    break;
                // Only up to about 64 bytes are kept, enough for the status line; the rest is read
                // and dropped.
                if (head.size() < 64)
                    head.append(buffer, static_cast<std::size_t>(n));
                // At one 4096-byte read every 20 ms, the client takes in at most about 200 KB a
                // second.
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the client's own pace
            }
        } catch (const Poco::Exception&) {
            // the wait ran out or the server cut the answer: the client goes
        }
        return head.empty() ? "(gave up before its answer)" : head.substr(0, head.find("\r\n"));
    }

    const std::uint16_t port_;
    // A reference: the targets must outlive the TMix, as they do in RunWebMix.
    const TWebMixTargets& targets_;
    // Both bodies are made once and only read afterwards, so every worker shares them.
    const std::string emptyLines_;
    const std::string filler_;
    std::mutex mutex_;
};

} // namespace

double TWebMixResult::NormalP99() const
{
    // With no samples the result is 0.
    if (normalSeconds.empty())
        return 0;
    std::vector<double> sorted = normalSeconds;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank. For example, 150 samples give ceil(148.5) - 1 = 148, the 149th smallest; a
    // single sample gives ceil(0.99) - 1 = 0. The min keeps the index inside the vector.
    const auto at = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(at, sorted.size() - 1)];
}

unsigned WebMixSeed()
{
    // The text is read as decimal, and text that does not parse gives seed 0.
    if (const char* text = std::getenv("GATEWAY_WEB_MIX_SEED"))
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
    // The clock's tick count is cut down to unsigned; RunWebMix only uses it to seed the
    // generator.
    return static_cast<unsigned>(Clock::now().time_since_epoch().count());
}

TWebMixResult RunWebMix(std::uint16_t port, const TWebMixTargets& targets, const TWebMixOptions& options)
{
    std::mt19937 random(options.seed);
    std::vector<TPlan> plans;
    for (int i = 0; i < options.clients; ++i) {
        // Each plan draws three numbers in a fixed order (kind, address, hold), and replaying a
        // seed depends on keeping that order.
        const auto kind = static_cast<TKind>(random() % static_cast<unsigned>(TKind::Count));
        const int address = static_cast<int>(random() % static_cast<unsigned>(options.addresses));
        // The hold lies between holdMs/4 and holdMs/4 + holdMs - 1; with 2000 that is 500 to 2499
        // ms.
        const int hold = options.holdMs / 4 + static_cast<int>(random() % static_cast<unsigned>(options.holdMs));
        plans.push_back({kind, "127.0.40." + std::to_string(address + 1), hold});
    }

    // The plans and TMix's bodies are built before idleMiB is taken, so the clients' own buffers
    // are part of the idle figure.
    TMix mix(port, targets);
    mix.result.idleMiB = ResidentMiB();
    mix.result.planned = static_cast<int>(plans.size());
    std::atomic<bool> done{false};
    std::atomic<double> peak{mix.result.idleMiB};
    std::jthread sampler([&] {
        while (!done) {
            // Only this thread writes peak, so a plain load and store is enough to keep the
            // maximum.
            peak = std::max(peak.load(), ResidentMiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::jthread normal([&] {
        for (std::size_t i = 0; !done; ++i) {
            const std::string& page = targets.normalPages[i % targets.normalPages.size()];
            const TFetched fetched = Fetch("127.0.39.1", port, GetRequest(page));
            mix.result.normalSeconds.push_back(fetched.seconds);
            if (fetched.status != "HTTP/1.1 200 OK" || fetched.bodyBytes != fetched.length)
                ++mix.result.normalFailed;
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a browser's pace, not a flood
        }
    });
    {
        const auto until = Clock::now() + std::chrono::seconds(options.maxSeconds);
        std::atomic<std::size_t> next{0};
        std::vector<std::jthread> workers;
        // The workers are jthreads, so leaving this block joins them all; done is therefore only
        // set after every worker has stopped.
        for (int w = 0; w < options.atOnce; ++w)
            workers.emplace_back([&] {
                // The atomic index hands each plan to exactly one worker. After maxSeconds no new
                // plan starts, so planned can be larger than the total of kinds.
                for (std::size_t i; Clock::now() < until && (i = next++) < plans.size();)
                    mix.Run(plans[i]);
            });
    }
    done = true;
    // Both threads are joined before peak and the result are read, so neither writes while the
    // result is copied out.
    sampler.join();
    normal.join();
    mix.result.peakMiB = peak;
    return mix.result;
}

} // namespace gw::test
