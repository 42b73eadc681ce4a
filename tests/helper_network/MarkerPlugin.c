/* A library that leaves "<its own path>.loaded" when it is loaded: the
 * helper tests name it in a hidden openvpn "plugin" directive, and the mark
 * shows whether openvpn, as root, ever ran code of its choosing. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void leaveMark(void)
{
    Dl_info info;
    char path[4096];
    if (!dladdr((void*)leaveMark, &info) || !info.dli_fname)
        return;
    if (snprintf(path, sizeof path, "%s.loaded", info.dli_fname) >= (int)sizeof path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}
