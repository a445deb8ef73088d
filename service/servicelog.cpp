/*
 * Writes the service's text log lines, converted to Windows-1251, and serves as the sink for the
 * link layer's command endings and type mismatches. AppendLogLine takes a per-path mutex, so that
 * lines to one file from different threads follow each other. TTuEndLog and TKindMismatchLog only
 * format their lines and hand them to it. TKindMismatchLog keeps per-tag counts, and WriteCounts
 * reads them back when the service stops.
 */
#include "service/servicelog.h"

#include <Poco/TextConverter.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/Windows1251Encoding.h>

#include <fcntl.h>
#include <unistd.h>

namespace gw {

TServiceLog::TServiceLog(std::string dir) : dir_(std::move(dir))
{
    // An empty directory stays empty, so the file name alone resolves against the working
    // directory.
    if (!dir_.empty() && dir_.back() != '/')
        dir_ += '/';
}

std::mutex& TServiceLog::FileLock(const std::string& path)
{
    std::lock_guard<std::mutex> guard(locksLock_);
    // The first use of a path creates its mutex, and entries are never removed, so the returned
    // reference stays valid.
    auto& slot = fileLocks_[path];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

void TServiceLog::AppendLogLine(const std::string& line, const std::string& fileName)
{
    const std::string path = dir_ + fileName;
    std::string bytes = ToCp1251(line);
    bytes += '\n';
    // The lock covers open, write and close, so another thread's line to the same file cannot land
    // between them.
    std::lock_guard<std::mutex> guard(FileLock(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A file that cannot be opened costs this line only, with nothing reported.
    if (fd < 0)
        return;
    // One write per line: with O_APPEND the line lands whole at the end.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An error or a zero-byte write ends the attempt, and whatever is left of the line is not
        // written.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void TTuEndLog::TuEnded(const TTuOrder& order, TTuOutcome outcome, const std::string& why)
{
    // Any outcome other than the three named ones gets the last text.
    const char* ended = outcome == TTuOutcome::Executed   ? "команда выполнена"
                        : outcome == TTuOutcome::Refused  ? "команда отклонена КП"
                        : outcome == TTuOutcome::NoAnswer ? "команда без ответа"
                                                          : "команда снята";
    // Every command other than tuCommand_On is written as off.
    const char* value = order.command == TTUCommand::tuCommand_On ? "Вкл" : "Откл";
    log_.AppendLogLine(" ExecuteTU - " + std::string(ended) + ", sstID=" + std::to_string(order.sstID) + ": "
                           + (why.empty() ? "" : why + " ") + order.who + ", команда " + value,
                       "log_iec104.txt");
}

namespace {

std::string SignalText(const TTagSignal& tag)
{
    std::string kind = tag.Value.ptc ? std::string(tag.Value.ptc->FDescr) : "?";
    if (tag.double_ts_val2() == 1)
        kind += ", двухэлементная";
    return "\"" + tag.Name() + "\" (" + kind + ")";
}

} // namespace

void TKindMismatchLog::KindMismatch(const TTagSignal& tag, const TTypeIdent& type, int asduAddress, int objAddress)
{
    std::string signal;
    {
        std::lock_guard<std::mutex> guard(lock_);
        TRefused& r = refused_[&tag];
        // The count is raised before the test: the first object sees 0 and is logged, and the
        // later ones only count. Three mismatches leave count 3.
        if (r.count++ > 0)
            return;
        r.asduAddress = asduAddress;
        r.objAddress = objAddress;
        // The text is built under the lock but written after its release, so file I/O does not
        // hold lock_.
        r.signal = signal = SignalText(tag);
    }
    log_.AppendLogLine(" Объект не сохранён: тип " + std::to_string(type.Code) + type.Text
                           + ", ASDU=" + std::to_string(asduAddress) + ", IOA=" + std::to_string(objAddress)
                           + " не подходит сигналу " + signal
                           + "; следующие такие объекты этого адреса только считаются",
                       "log_iec104.txt");
}

void TKindMismatchLog::WriteCounts()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Tags met only once were already named by KindMismatch and get no line here.
    for (const auto& [tag, r] : refused_)
        if (r.count > 1)
            log_.AppendLogLine(" Объектов не того типа не сохранено: " + std::to_string(r.count)
                                   + ", ASDU=" + std::to_string(r.asduAddress) + ", IOA=" + std::to_string(r.objAddress)
                                   + ", сигнал " + r.signal,
                               "log_iec104.txt");
}

std::string ToCp1251(const std::string& utf8)
{
    Poco::UTF8Encoding from;
    Poco::Windows1251Encoding to;
    Poco::TextConverter converter(from, to);
    std::string out;
    converter.convert(utf8, out);
    return out;
}

} // namespace gw
