// omvpn-service: the engine service and its short commands.
#include "engine/core/OmVpnServiceMain.h"

int main(int argc, char** argv)
{
    return OmVpnServiceMain::run(argc, argv);
}
