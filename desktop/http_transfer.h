#pragma once
// The HTTP client of the remote configuration transfer. Every request
// carries Basic credentials from the first one on: an empty user and the
// password (Windows-1251 bytes, as the device's own "cnf.ini" holds it). A
// refused request, an answer other than 2xx or a time-out is a
// TTransferError whose text the road shows after "Ошибка ", and so is an
// answer shorter than its announced length or, to a download, one that is
// not sent as a file ("application/octet-stream"): neither may be stored.
//
// A request ends by its deadline, counted from its start whatever the device
// does meanwhile (the resolution of its name and a device that trickles its
// answer a byte at a time included), and at once when its transfer is
// stopped from another thread. The device's address is an IPv4 address in
// dotted decimal or a host name; anything else ("127.0.0.300",
// "127.0.0.1.5") is refused as it stands, never sent to a resolver.
//
// The errors say what happened in the user's words: a wrong password, an
// address and port that cannot be reached, the device's own one-line reason
// for refusing a file.

#include "desktop/transfer_stop.h"

#include <chrono>
#include <string>

namespace gw::desktop {

class THttpTransfer {
public:
    virtual ~THttpTransfer() = default;
    // The answer's body.
    virtual std::string Get(const std::string& host, int port, const std::string& file, const std::string& password,
                            TTransferStop& stop) = 0;
    virtual void Post(const std::string& host, int port, const std::string& file, const std::string& body,
                      const std::string& password, TTransferStop& stop) = 0;
};

// A device that does not answer, or answers too slowly, ends a request after
// this long: the connect, the request and the whole answer ("Timeout").
constexpr std::chrono::milliseconds TransferTimeout = std::chrono::seconds(10);

// Whether text is a device address: an IPv4 address in dotted decimal (four
// numbers 0..255) or a host name (labels of letters, digits and '-', the last
// not all digits).
bool IsDeviceAddress(const std::string& text);
// The system's resolver, IPv4 addresses only.
std::string SystemResolve(const std::string& name);

class TPocoHttpTransfer final : public THttpTransfer {
public:
    explicit TPocoHttpTransfer(std::chrono::milliseconds timeout = TransferTimeout, TResolve resolve = SystemResolve)
        : timeout_(timeout), resolve_(std::move(resolve))
    {
    }
    std::string Get(const std::string& host, int port, const std::string& file, const std::string& password,
                    TTransferStop& stop) override;
    void Post(const std::string& host, int port, const std::string& file, const std::string& body,
              const std::string& password, TTransferStop& stop) override;

private:
    struct TRequest {
        const std::string& method;
        const std::string& host;
        int port;
        const std::string& file;
        const std::string* body;
        const std::string& password;
        const std::string& fileType; // the type a good answer has; "" for any
    };
    std::string Request(const TRequest& r, TTransferStop& stop);
    std::chrono::milliseconds timeout_;
    TResolve resolve_;
};

// "Basic " + Base64(":" + password in Windows-1251).
std::string BasicAuthorization(const std::string& password);

} // namespace gw::desktop
