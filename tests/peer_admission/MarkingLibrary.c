/* A library that marks its loading: a file named as the library with
 * ".loaded" added appears beside it as soon as a process loads it. It
 * stands for code a user puts where a program of the product's might load
 * it from. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoading(void)
{
    Dl_info self;
    char path[4096];
    if (dladdr((void*)&markLoading, &self) == 0 || !self.dli_fname)
        return;
    if (snprintf(path, sizeof path, "%s.loaded", self.dli_fname) >= (int)sizeof path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}
