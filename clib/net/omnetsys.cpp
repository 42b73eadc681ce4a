/*
 * Keeps an atomic process-wide pointer to the table of socket calls; the release store pairs with
 * the acquire load, so a reader also sees the contents of a newly set table.
 */
#include "clib/net/omnetsys.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace {

// fcntl is variadic, so its address does not fit the table's fixed three-argument slot.
int systemFcntl(int fd, int cmd, int arg)
{
    return ::fcntl(fd, cmd, arg);
}

const om_netsys kSystem = {
    ::socket,     ::close,      systemFcntl,   ::connect,     ::poll,          ::recvfrom,
    ::send,       ::sendto,     ::getsockopt,  ::setsockopt,  ::getsockname,   ::getpeername,
    ::getaddrinfo, ::freeaddrinfo, ::read,     ::write,
};

std::atomic<const om_netsys*> gTable{&kSystem};

} // namespace

extern "C" {

const om_netsys* om_netsys_get(void)
{
    return gTable.load(std::memory_order_acquire);
}

const om_netsys* om_netsys_default(void)
{
    return &kSystem;
}

void om_netsys_set(const om_netsys* table)
{
    gTable.store(table ? table : &kSystem, std::memory_order_release);
}

} // extern "C"
