#pragma once
// A randomised mix of web clients against a running web server, as an
// attacker and a busy control room would send them at once, from many
// loopback addresses: readers of the largest page, slow readers, clients
// that never read, clients that ask and close at once, floods of empty lines,
// heads too large, uploads without and with the password (a valid file, a
// body of empty lines), static files and HEADs. Beside them a normal client
// of an address of its own polls small pages; the server's resident memory
// (this process's) is sampled every 100 ms. Each client's kind and timing
// follow from the seed, printed for replay.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gw::test {

struct TWebMixTargets {
    std::string largestPage = "/titek.php?p_ti=all";
    std::vector<std::string> normalPages = {"/reg.php", "/css/style.css"};
    std::string staticFile = "/css/style.css";
    std::string password;                     // the transfer password
    std::string uploadDocument;               // authorised uploads go here; none when empty
    std::string validUpload;                  // a body the upload check takes
    std::size_t refusedBodyBytes = 32u << 20; // announced by uploads without the password
};

struct TWebMixOptions {
    unsigned seed = 1;
    int clients = 240;   // of the mix, in all
    int atOnce = 48;     // running at the same time
    int addresses = 32;  // 127.0.40.1 up
    int holdMs = 2000;   // the longest a slow or non-reading client holds its connection
    int maxSeconds = 60; // no client is begun after this
};

struct TWebMixResult {
    double idleMiB = 0;                  // before the mix
    double peakMiB = 0;                  // the most sampled during it
    std::vector<double> normalSeconds;   // of each request of the normal client
    int normalFailed = 0;                // its requests not answered 200 whole
    int planned = 0;                     // clients the seed gave
    std::map<std::string, int> kinds;    // clients run, by kind
    std::map<std::string, int> statuses; // status lines the mix's clients got

    double NormalP99() const;
};

// Runs the mix against 127.0.0.1:port and returns once every client has
// ended. The server runs in this process.
TWebMixResult RunWebMix(std::uint16_t port, const TWebMixTargets& targets, const TWebMixOptions& options);

// A seed for a run: GATEWAY_WEB_MIX_SEED when set (to replay one), else one
// of this moment.
unsigned WebMixSeed();

} // namespace gw::test
