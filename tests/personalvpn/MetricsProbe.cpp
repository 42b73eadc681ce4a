// Prints "<result> <sent> <received> <errno>" of VELGetInterfaceMetrics for
// the interface named on the command line; run inside a test's namespace.
#include <cstdio>

#include "personalvpn/VELGetInterfaceMetrics.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    uint64_t sent = 0, received = 0;
    int error = 0;
    const int result = VELGetInterfaceMetrics(argv[1], &sent, &received, &error);
    std::printf("%d %llu %llu %d\n", result, static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(received), error);
    return 0;
}
