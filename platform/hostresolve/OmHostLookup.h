// OmHostLookup: one lookup of a host name's IPv4 and IPv6 addresses, the way
// the host resolves names: the hosts file, then the name servers of
// resolv.conf (c-ares, read afresh for every lookup, so a changed resolv.conf
// counts at once). The addresses come sorted by destination address
// selection, so the same answers give the same order whichever family's
// reply arrived first.
//
// The lookup runs only while its owner lets it: waitFor drives it for at most
// one slice, so the owner can check between slices whether it still wants
// the answer and cancel it. Nothing runs behind the owner's back, so a
// cancelled lookup is over when cancel returns. Not thread safe: one thread
// drives one lookup.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct OmHostAddress {
    // Numeric text as inet_ntop makes it (dotted IPv4 or IPv6 text).
    std::string address;
    // AF_INET or AF_INET6.
    int family = 0;

    bool operator==(const OmHostAddress& other) const
    {
        return address == other.address && family == other.family;
    }
};

class OmHostLookup {
public:
    // Makes a started lookup of `host`; tests substitute their own.
    using Factory = std::function<std::unique_ptr<OmHostLookup>(const std::string& host)>;

    // Starts a lookup through the host's resolver.
    static std::unique_ptr<OmHostLookup> start(const std::string& host);

    virtual ~OmHostLookup() = default;

    // False when the lookup could not even start (errorText says why); it
    // then counts as finished.
    virtual bool started() const = 0;
    // Drives the lookup for at most `slice`; true once it has finished (with
    // or without addresses).
    virtual bool waitFor(std::chrono::milliseconds slice) = 0;
    // Stops a running lookup; it finishes without addresses.
    virtual void cancel() = 0;
    // The addresses in the resolver's order; empty until finished, after a
    // failure or a cancel.
    virtual std::vector<OmHostAddress> addresses() const = 0;
    // Why a finished lookup has no addresses ("" while none is known).
    virtual std::string errorText() const = 0;
};
