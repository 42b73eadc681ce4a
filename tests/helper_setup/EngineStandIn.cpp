// Stands in for the engine service where the set-up is tested: with
// "--upgrade-settings" it records the user that ran it in the root prefix
// ("<root>/upgrade-settings.ran") and ends; otherwise it serves until it is
// stopped, as the engine's job does.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--upgrade-settings") == 0) {
        const char* root = std::getenv("OMVPN_ROOT");
        std::ofstream out(std::string(root ? root : "") + "/upgrade-settings.ran", std::ios::app);
        out << ::getuid() << "\n";
        return out ? 0 : 1;
    }
    for (;;)
        ::pause();
}
