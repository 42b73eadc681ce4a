// Endpoint: the address of an anonymous listener, small enough to travel
// inside a message and be connected to any number of times.
//
// It is the 128-bit random name of an abstract-namespace Unix socket. The
// name is unguessable but not a secret: whoever connects is still checked by
// the listener's accept hook.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace OM {
namespace Xpc {

class Endpoint {
public:
    static constexpr size_t kNameSize = 16;
    using Name = std::array<uint8_t, kNameSize>;

    Endpoint() = default;
    explicit Endpoint(const Name& name) : name_(name), valid_(true) {}

    // A fresh random name from the kernel's generator; invalid when it fails.
    static Endpoint random();

    bool isValid() const { return valid_; }
    const Name& name() const { return name_; }
    // The abstract socket address text (without the leading NUL byte).
    std::string socketName() const;
    std::string hex() const;

    bool operator==(const Endpoint& o) const { return valid_ == o.valid_ && name_ == o.name_; }
    bool operator!=(const Endpoint& o) const { return !(*this == o); }

private:
    Name name_{};
    bool valid_ = false;
};

}  // namespace Xpc
}  // namespace OM
