/* The socket object, shared by the socket's I/O and its connect steps. */
#ifndef CLIB_NET_OMSOCKET_INTERNAL_H
#define CLIB_NET_OMSOCKET_INTERNAL_H

#include "om/omsocket.h"
#include "om/omtimeout.h"

#include <netinet/in.h>

typedef struct om_socket_connect om_socket_connect;

/* The address slots hold one IPv4 socket address (16 bytes). */
#define OM_SOCKET_ADDRESS_SLOT 16

struct om_socket {
    om_socket_connect* connect; /* only while a TCP connect is under way */
    int fd;
    int wakeupread;
    int wakeupwrite;
    struct sockaddr_in destination; /* UDP writes go here */
    size_t destinationlength;
    struct sockaddr_in source; /* the sender of the last read */
    size_t sourcelength;
    om_timeout* readtimeout;
    int family;
    int type;
    int lasterror;
};

#ifdef __cplusplus
extern "C" {
#endif

/* A socket object without a descriptor, or NULL (logged). */
om_socket* om_socket_alloc(void);
/* (Re-)opens the descriptor as a non-blocking socket: 0 or 202 (logged). */
int om_socket_init(om_socket* omsocket, int family, int type, int protocol);
/* Frees a connect context. */
void om_socket_connect_free(om_socket_connect* connect);

#ifdef __cplusplus
}
#endif

#endif
