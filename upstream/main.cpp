// omvpn-upstream: the per-user analytics agent.
#include "upstream/UpstreamMain.h"

int main(int argc, char** argv)
{
    return UpstreamMain::run(argc, argv);
}
