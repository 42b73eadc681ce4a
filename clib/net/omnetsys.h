/* The system calls of the socket layer, behind one table so tests can make
 * any of them fail with a chosen error and check how it is mapped. The
 * default table calls the system. */
#ifndef CLIB_NET_OMNETSYS_H
#define CLIB_NET_OMNETSYS_H

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct om_netsys {
    int (*socket)(int domain, int type, int protocol);
    int (*close)(int fd);
    int (*fcntl)(int fd, int cmd, int arg);
    int (*connect)(int fd, const struct sockaddr* address, socklen_t length);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout);
    ssize_t (*recvfrom)(int fd, void* buffer, size_t length, int flags, struct sockaddr* address, socklen_t* addrlen);
    ssize_t (*send)(int fd, const void* buffer, size_t length, int flags);
    ssize_t (*sendto)(int fd, const void* buffer, size_t length, int flags, const struct sockaddr* address,
                      socklen_t addrlen);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* length);
    int (*setsockopt)(int fd, int level, int name, const void* value, socklen_t length);
    int (*getsockname)(int fd, struct sockaddr* address, socklen_t* length);
    int (*getpeername)(int fd, struct sockaddr* address, socklen_t* length);
    int (*getaddrinfo)(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result);
    void (*freeaddrinfo)(struct addrinfo* list);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
} om_netsys;

/* The table in use. */
const om_netsys* om_netsys_get(void);
/* The system's own table, for a replacement to start from and call on to. */
const om_netsys* om_netsys_default(void);
/* Replaces the table for the whole process (the table must outlive its use);
 * NULL restores the system's. */
void om_netsys_set(const om_netsys* table);

#ifdef __cplusplus
}
#endif

#endif
