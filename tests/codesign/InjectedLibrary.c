/* A library the tests load into a signed peer program, by LD_PRELOAD or by
 * dlopen. Loaded while OMVPN_TEST_INJECT_ENDPOINT names an anonymous
 * listener (its abstract socket name), it opens a connection of its own
 * there and sends one "hello:" with the text "injected", as code slipped into
 * a trusted program would. Without the variable it does nothing. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* {"args":["injected"],"kind":"one-way","selector":"hello:"} in CBOR, after
 * the 4-byte big-endian length. */
static const unsigned char kFrame[] = {
    0x00, 0x00, 0x00, 0x2d,
    0xa3,
    0x64, 'a', 'r', 'g', 's', 0x81, 0x68, 'i', 'n', 'j', 'e', 'c', 't', 'e', 'd',
    0x64, 'k', 'i', 'n', 'd', 0x67, 'o', 'n', 'e', '-', 'w', 'a', 'y',
    0x68, 's', 'e', 'l', 'e', 'c', 't', 'o', 'r', 0x66, 'h', 'e', 'l', 'l', 'o', ':',
};

int omvpn_test_injected_library_loaded(void)
{
    return 1;
}

__attribute__((constructor)) static void connectOnLoad(void)
{
    const char* name = getenv("OMVPN_TEST_INJECT_ENDPOINT");
    struct sockaddr_un address;
    size_t length;
    int fd;
    if (!name || !*name)
        return;
    length = strlen(name);
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (length + 1 >= sizeof(address.sun_path))
        return;
    memcpy(address.sun_path + 1, name, length);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (connect(fd, (struct sockaddr*)&address, (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length)) != 0
        || send(fd, kFrame, sizeof(kFrame), MSG_NOSIGNAL) != (ssize_t)sizeof(kFrame)) {
        close(fd);
        return;
    }
    /* Left open until the process ends: the listener decides. A listener
     * that refuses at once may have closed before the frame goes, which must
     * not end the host program (hence no SIGPIPE above). */
}
