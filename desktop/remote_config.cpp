#include "desktop/remote_config.h"

#include "core/cp1251.h"
#include "core/files.h"
#include "core/text.h"
#include "desktop/desktop_service.h"
#include "desktop/http_transfer.h"
#include "desktop/ini_section.h"
#include "service/cfgfile.h"
#include "service/cnfini.h"
#include "service/tables.h"
#include "service/uploadcheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace gw::desktop {

namespace {

constexpr std::size_t MissingFileBytes = 10; // a device's "no such file" answer is this short
constexpr const char* ProbeFile = "test.cfg";
constexpr const char* Ok = "Конфигурация считана успешно ";
constexpr const char* Sent = "Конфигурация записана успешно ";
constexpr const char* NotFound = "Не найден файл на устройстве ";
constexpr const char* Failed = "Ошибка ";

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
    // A folder opens, and reads as an empty file.
    if (std::filesystem::is_directory(path))
        throw std::runtime_error("cannot read " + path + ": a folder, not a file");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Trim(std::string s)
{
    const auto first = s.find_first_not_of(" \t\r");
    const auto last = s.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// A value that is not a whole TCP port ("81x", "-5") keeps the default rather
// than send the transfer to a port nobody asked for.
int PortOr(const std::string& value, int def)
{
    const int port = StrToIntDef(value, 0);
    return port >= 1 && port <= 65535 ? port : def;
}

// The device, the password the user typed and the stop of the dialog's
// Cancel: what every request of a road goes with.
struct TRoad {
    const TRemoteParts& p;
    TConfDev dev;
    std::string password;
    TTransferStop stop;
};

// One file of the device; none for an answer too short to be one.
std::optional<std::string> load_conf_from_device(TRoad& road, const std::string& file)
{
    std::string body = road.p.http.Get(road.dev.IP_addr, road.dev.port, file, road.password, road.stop);
    if (body.size() <= MissingFileBytes)
        return std::nullopt;
    return body;
}

// A fetched file into the program folder, written whole or not at all;
// "cnf.ini" (the device password in clear text) the owner's alone, as the
// device keeps it.
void StoreConf(const TRemoteParts& p, const std::string& file, const std::optional<std::string>& body)
{
    if (!body)
        return;
    const std::string path = p.service.FilePath(file);
    const bool stored = file == CnfIniFileName ? ReplacePrivateFile(path, *body) : ReplaceWholeFile(path, *body);
    if (!stored)
        throw std::runtime_error("cannot write " + path);
}

// A local file as the device will get it, checked as the device checks an
// upload: one it would refuse is not sent, and neither is the other.
std::string UploadBody(const TRemoteParts& p, const std::string& file)
{
    std::string body = ReadFileBytes(p.service.FilePath(file));
    const std::string refusal = UploadRefusal(file, body);
    if (!refusal.empty())
        throw std::runtime_error("the device would refuse " + refusal);
    return body;
}

// The files of an upload, in the order they go out: "iec104.cfg" first, the
// device restarts when "cnf.ini" arrives.
constexpr const char* UploadFiles[] = {Iec104CfgFileName, CnfIniFileName};

// What an upload has left on the device, for the message when it fails.
struct TUploaded {
    std::vector<std::string> stored;
    std::string unsure; // sent whole, and no answer refused it

    std::string Text() const
    {
        if (stored.empty() && unsure.empty())
            return "nothing was stored on the device";
        std::string text = "on the device:";
        for (const char* file : UploadFiles) {
            const bool done = std::find(stored.begin(), stored.end(), file) != stored.end();
            text += std::string(text.back() == ':' ? " " : ", ") + file
                    + (done             ? " stored"
                       : file == unsure ? " perhaps stored (sent whole, no answer came)"
                                        : " not stored");
        }
        return text;
    }
};

void Save_conf_to_device(TRoad& road, const std::string& file, const std::string& body, TUploaded& uploaded)
{
    try {
        road.p.http.Post(road.dev.IP_addr, road.dev.port, file, body, road.password, road.stop);
    } catch (const TTransferError& e) {
        if (e.PerhapsDone)
            uploaded.unsure = file;
        throw;
    }
    uploaded.stored.push_back(file);
}

void Probe(TRoad& road)
{
    try {
        StoreConf(road.p, ProbeFile, load_conf_from_device(road, ProbeFile));
    } catch (const TTransferStopped&) {
        throw; // the user has left: no request follows
    } catch (const std::exception&) {
        // The device serves no such file: the probe only wakes the link.
    }
}

} // namespace

TConfDev ReadConfDev(const std::string& dir)
{
    TConfDev dev;
    std::ifstream in(dir + "/" + ConfDevFileName, std::ios::binary);
    std::string line;
    bool inEd = false;
    while (std::getline(in, line)) {
        line = Trim(Cp1251ToUtf8(line));
        if (!line.empty() && line.front() == '[') {
            inEd = line == "[Ed]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inEd || eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "IP_addr")
            dev.IP_addr = value;
        else if (key == "login")
            dev.login = value;
        else if (key == "port")
            dev.port = PortOr(value, dev.port);
    }
    return dev;
}

void WriteConfDev(const std::string& dir, const TConfDev& dev)
{
    // What the file already says stays as written: "port=81x", read as 810, too.
    const TConfDev now = ReadConfDev(dir);
    if (!WriteIniSection(dir + "/" + ConfDevFileName, "Ed",
                         {{"IP_addr", dev.IP_addr, dev.IP_addr == now.IP_addr},
                          {"login", dev.login, dev.login == now.login},
                          {"port", std::to_string(dev.port), dev.port == now.port}}))
        throw std::runtime_error(std::string("cannot write ") + ConfDevFileName);
}

bool load_all_conf_from_device(const TRemoteParts& p)
{
    TRoad road{p, ReadConfDev(p.service.Dir()), {}, {}};
    std::optional<std::string> stations, settings;
    bool settingsStored = false;
    // From then on the folder's "cnf.ini" is the device's: its switches, not
    // the program's own, are the ones edited and sent back.
    const auto takeDeviceSettings = [&] {
        if (settingsStored)
            p.service.ReadDeviceCnf();
    };
    try {
        const auto transfer = [&] {
            Probe(road);
            // Both answers first: a failed second one must not leave the
            // first stored beside a station list that is not read again.
            stations = load_conf_from_device(road, Iec104CfgFileName);
            settings = load_conf_from_device(road, CnfIniFileName);
            StoreConf(p, Iec104CfgFileName, stations);
            StoreConf(p, CnfIniFileName, settings);
            settingsStored = settings.has_value();
            WriteConfDev(p.service.Dir(), road.dev);
        };
        if (!p.dialog.Run("Считать конфигурацию", road.dev, road.password, transfer, road.stop))
            return false;
        takeDeviceSettings();
        if (!stations) {
            p.message(NotFound);
            return false;
        }
        // The running service reads the station table: it stops first.
        p.stopPolling();
        TServiceContext& ctx = p.service.Context();
        ctx.Parts.ReadConfig(ctx);
        p.refreshList();
        p.message(Ok);
        return true;
    } catch (const std::exception& e) {
        takeDeviceSettings();
        p.message(Failed + std::string(e.what()));
        return false;
    }
}

bool Save_all_conf_to_device(const TRemoteParts& p)
{
    TRoad road{p, ReadConfDev(p.service.Dir()), {}, {}};
    TUploaded uploaded;
    try {
        const auto transfer = [&] {
            // Both files read and checked before the first byte goes out: the
            // device gets both or neither of what is known beforehand.
            std::vector<std::string> bodies;
            for (const char* file : UploadFiles)
                bodies.push_back(UploadBody(p, file));
            Probe(road);
            for (std::size_t i = 0; i < bodies.size(); ++i)
                Save_conf_to_device(road, UploadFiles[i], bodies[i], uploaded);
            WriteConfDev(p.service.Dir(), road.dev);
        };
        if (!p.dialog.Run("Записать конфигурацию", road.dev, road.password, transfer, road.stop))
            return false;
        p.message(Sent);
        return true;
    } catch (const std::exception& e) {
        p.message(Failed + std::string(e.what()) + "; " + uploaded.Text());
        return false;
    }
}

void SetRemotePassword(TDesktopService& service, const std::string& password)
{
    if (!password.empty())
        WriteCnfIniPwd(service.Dir(), password);
}

} // namespace gw::desktop
