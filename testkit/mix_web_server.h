#pragma once
// fieldgate's web server as the web mix meets it: the large service with
// names 80 Cyrillic letters longer, a service folder with its configuration,
// the transfer password and a style sheet, and the mix's targets, whose
// authorised upload is one station of 15,000 values.

#include "daemon/httphandler.h"
#include "testkit/large_web_service.h"
#include "testkit/one_station.h"
#include "testkit/temp_dir.h"
#include "testkit/web_mix.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace gw::test {

class TMixWebServer {
public:
    static constexpr const char* Password = "s3cret";

    TMixWebServer()
        : server_(THttpSettings{ServiceFolder(root_), Password}, service_.Snapshot(), reconfigure_, "127.0.0.1", 0,
                  THttpLimits(), SystemClock(), service_.TagCount())
    {
    }

    std::uint16_t Port() const { return server_.Port(); }

    static TWebMixTargets Targets()
    {
        TWebMixTargets targets;
        targets.password = Password;
        targets.uploadDocument = "/iec104.cfg";
        TOneStation station;
        for (int ioa = 1; ioa <= 15'000; ++ioa)
            station.values.push_back({ioa, "Value " + std::to_string(ioa)});
        targets.validUpload = OneStationCfg(station);
        return targets;
    }

private:
    static std::string ServiceFolder(TempDir& root)
    {
        std::filesystem::create_directories(root.File("svc/web/css"));
        root.Write("svc/iec104.cfg", "KP,Sever,10.0.0.1,2404\r\n");
        root.Write("svc/cnf.ini", std::string("[pwd]\npwd=") + Password + "\n");
        root.Write("svc/web/css/style.css", "td {}");
        return root.File("svc/");
    }

    TLargeWebService service_{80};
    TempDir root_;
    TShared<bool> reconfigure_;
    TFieldgateWeb server_;
};

} // namespace gw::test
